// The signature check against signatures made by the real minisign tool, in
// both its forms, and the other way round: signatures made here must satisfy
// minisign -V.
#include "download/package_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "download/download_test_support.h"
#include "test_servers.h"

namespace {

using download_signature::FormatPublicKey;
using download_signature::ParsePublicKey;
using download_signature::ParsePublicKeyList;
using download_signature::PublicKey;
using download_signature::Verdict;
using download_signature::Verifier;
using download_testing::SignHere;
using vantelo_testing::ReadFileBytes;
using vantelo_testing::RunProgram;

// minisign is run from this fixed path, both to make signatures and to verify the ones made here.
constexpr char kMinisign[] = "/usr/bin/minisign";

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The key line of a minisign public key file (its second line).
std::string KeyLine(const std::string& public_key_file) {
  const std::string text = ReadFileBytes(public_key_file);
  // The key line follows the first newline and ends at the next one.
  const size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// The default chunk of 4093 bytes splits the 1 MiB + 17 byte package into 256 full chunks and a
// last one of 785 bytes, so hashing crosses many chunk edges.
Verdict Check(const std::vector<PublicKey>& keys, const std::string& signature, const std::string& bytes,
              size_t chunk = 4093) {
  Verifier verifier(keys, signature);
  // Each call passes at most |chunk| bytes; the final call passes whatever remains.
  for (size_t at = 0; at < bytes.size(); at += chunk)
    verifier.Update(bytes.data() + at, std::min(chunk, bytes.size() - at));
  return verifier.Finish();
}

// Two key pairs, a package and signatures of it made by minisign, once.
class SignatureTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite: minisign generates the keys and all eight signature files (2
  // forms × 2 keys × 2 files) here.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<vantelo_testing::TempFolder>("sig");
    package_ = vantelo_testing::PackageBytes(1024 * 1024 + 17, 3);
    WriteFile(File("package.exe"), package_);
    // other.exe has the same length as the package but is made with a different second argument,
    // so only its content differs.
    WriteFile(File("other.exe"), vantelo_testing::PackageBytes(1024 * 1024 + 17, 4));
    for (const char* name : {"a", "b"}) {
      // -W creates keys without a password, so the signing runs below need no input.
      ASSERT_EQ(0, RunProgram({kMinisign, "-G", "-W", "-p", "@" + File(std::string(name) + ".pub"), "-s",
                               "@" + File(std::string(name) + ".key")}))
          << "minisign -G";
    }
    // "ED" (prehashed, minisign's default) and "Ed" (-l), by key a and b,
    // of the package and of other bytes.
    for (const std::string form : {"ED", "Ed"}) {
      for (const std::string key : {"a", "b"}) {
        for (const std::string file : {"package", "other"}) {
          std::vector<std::string> argv = {kMinisign, "-S", "-s", "@" + File(key + ".key"), "-m",
                                           "@" + File(file + ".exe"), "-x", "@" + SignatureFile(form, key, file),
                                           "-t", "release " + file};
          // -l makes minisign produce the legacy "Ed" form; without it minisign produces "ED".
          if (form == "Ed") argv.push_back("-l");
          ASSERT_EQ(0, RunProgram(argv)) << "minisign -S " << form << " " << key << " " << file;
        }
      }
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static std::string File(const std::string& name) { return folder_->File(name); }
  static std::string SignatureFile(const std::string& form, const std::string& key, const std::string& file) {
    // For example, "package.a.ED.minisig" is key a's prehashed signature of package.exe.
    return File(file + "." + key + "." + form + ".minisig");
  }
  static PublicKey Key(const std::string& name) {
    auto key = ParsePublicKey(KeyLine(File(name + ".pub")));
    EXPECT_TRUE(key.has_value()) << name;
    // A parse failure is recorded by EXPECT_TRUE and then yields an all-zero key, so the test goes
    // on and reports its own failures.
    return key.value_or(PublicKey{});
  }

  static std::unique_ptr<vantelo_testing::TempFolder> folder_;
  static std::string package_;
};

std::unique_ptr<vantelo_testing::TempFolder> SignatureTest::folder_;
std::string SignatureTest::package_;

TEST_F(SignatureTest, MinisignSignaturesInBothForms) {
  const PublicKey a = Key("a");
  const PublicKey b = Key("b");
  std::string changed = package_;
  // Flips the lowest bit of the middle byte, so the length is unchanged.
  changed[changed.size() / 2] ^= 0x01;

  for (const std::string form : {"ED", "Ed"}) {
    const std::string good = ReadFileBytes(SignatureFile(form, "a", "package"));
    ASSERT_FALSE(good.empty()) << form;
    // B's signature presented under A's key id: the trusted comment's
    // signature gives it away before any byte of the file.
    std::string relabelled = ReadFileBytes(SignatureFile(form, "b", "package"));
    {
      const size_t line = relabelled.find('\n') + 1;
      const size_t end = relabelled.find('\n', line);
      // 74 bytes: algorithm tag, key id and signature, the same layout the verifier decodes.
      unsigned char raw[74];
      size_t size = 0;
      ASSERT_EQ(0, sodium_base642bin(raw, sizeof raw, relabelled.data() + line, end - line, nullptr, &size,
                                     nullptr, sodium_base64_VARIANT_ORIGINAL));
      // Overwrites bytes 2 to 9, the key id, with a's id. The id lookup then succeeds, but b's
      // global signature cannot verify under a's key.
      std::memcpy(raw + 2, a.id.data(), 8);
      char text[sodium_base64_ENCODED_LEN(74, sodium_base64_VARIANT_ORIGINAL)];
      sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
      relabelled.replace(line, end - line, text);
    }
    std::string comment_changed = good;
    // Replaces exactly the 15 characters of "release package" with text of the same length, so
    // only the signed comment changes.
    comment_changed.replace(comment_changed.find("release package"), 15, "release pack4ge");
    // The signature of the file, not of its comment, damaged by one bit.
    std::string damaged = good;
    {
      const size_t line = damaged.find('\n') + 1;
      // Base64 character 40 encodes byte 30, which lies in the signature (bytes 10 to 73). The
      // global signature covers those bytes, so the result is kBadComment even with both keys
      // offered.
      damaged[line + 40] = damaged[line + 40] == 'A' ? 'B' : 'A';
    }

    struct Case {
      const char* what;
      std::vector<PublicKey> keys;
      std::string signature;
      const std::string* bytes;
      Verdict expected;
    };
    const Case cases[] = {
        {"good signature", {a}, good, &package_, Verdict::kValid},
        {"second key in the list", {b, a}, good, &package_, Verdict::kValid},
        {"another key's signature", {a}, ReadFileBytes(SignatureFile(form, "b", "package")), &package_,
         Verdict::kUnknownKey},
        {"another key's signature relabelled", {a}, relabelled, &package_, Verdict::kBadComment},
        {"signature of other bytes", {a}, ReadFileBytes(SignatureFile(form, "a", "other")), &package_,
         Verdict::kMismatch},
        {"package changed after signing", {a}, good, &changed, Verdict::kMismatch},
        {"trusted comment changed", {a}, comment_changed, &package_, Verdict::kBadComment},
        {"signature damaged", {a, b}, damaged, &package_, Verdict::kBadComment},
        {"truncated signature file", {a}, good.substr(0, good.size() / 2), &package_, Verdict::kMalformed},
        {"signature file without its last line", {a}, good.substr(0, good.rfind('\n', good.size() - 2) + 1),
         &package_, Verdict::kMalformed},
        {"missing signature file", {a}, "", &package_, Verdict::kMalformed},
        {"an HTML error page", {a}, "<html><body>404 Not Found</body></html>\n", &package_, Verdict::kMalformed},
        {"no keys", {}, good, &package_, Verdict::kUnknownKey},
    };
    for (const Case& c : cases) {
      // On failure the check is run again, only to name the verdict actually produced.
      EXPECT_EQ(c.expected, Check(c.keys, c.signature, *c.bytes))
          << form << ": " << c.what << " gave " << download_signature::VerdictName(Check(c.keys, c.signature, *c.bytes));
    }
    // Fed in one piece, in single bytes at the edges, and again after Reset.
    EXPECT_EQ(Verdict::kValid, Check({a}, good, package_, package_.size())) << form;
    // The changed bytes fed before Reset must not affect the verdict; the 1-byte first call also
    // tests the smallest chunk.
    Verifier verifier({a}, good);
    verifier.Update(changed.data(), changed.size());
    verifier.Reset();
    verifier.Update(package_.data(), 1);
    verifier.Update(package_.data() + 1, package_.size() - 1);
    EXPECT_EQ(Verdict::kValid, verifier.Finish()) << form << " after Reset";
    EXPECT_EQ("release package", verifier.trusted_comment()) << form;
  }
}

TEST(SignatureKeys, ParsesKeyLinesAndLists) {
  ASSERT_GE(sodium_init(), 0);
  PublicKey key;
  // Ids 0x01..0x08 and key bytes 0xA0..0xBF give a known pattern to compare after the round trip.
  for (size_t i = 0; i < key.id.size(); ++i) key.id[i] = static_cast<uint8_t>(i + 1);
  for (size_t i = 0; i < key.key.size(); ++i) key.key[i] = static_cast<uint8_t>(0xA0 + i);
  const std::string line = FormatPublicKey(key);
  ASSERT_EQ(56u, line.size());
  EXPECT_EQ("RWQ", line.substr(0, 3));  // base64 of "Ed" + the first id byte 0x01

  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {line, true},
      {"  " + line + " \r", true},
      {line.substr(0, 55), false},
      {line + "AAAA", false},
      {line.substr(0, 10) + "*" + line.substr(11), false},
      {"untrusted comment: minisign public key", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto parsed = ParsePublicKey(c.text);
    EXPECT_EQ(c.valid, parsed.has_value()) << "'" << c.text << "'";
    if (parsed && c.valid) {
      EXPECT_EQ(key.id, parsed->id);
      EXPECT_EQ(key.key, parsed->key);
    }
  }
  // A key whose algorithm is not "Ed".
  std::string other_algorithm = line;
  other_algorithm[1] = 'V';  // the second byte is no longer "d"
  EXPECT_FALSE(ParsePublicKey(other_algorithm).has_value());

  std::vector<PublicKey> keys;
  std::string bad;
  // The trailing comma yields an empty item, which is skipped, so two keys result.
  EXPECT_TRUE(ParsePublicKeyList(line + ", " + line + ",", &keys, &bad));
  EXPECT_EQ(2u, keys.size());
  EXPECT_TRUE(ParsePublicKeyList("", &keys, &bad));
  EXPECT_TRUE(keys.empty());
  // The first key parses, but the bad second item empties |keys| and is reported unchanged.
  EXPECT_FALSE(ParsePublicKeyList(line + ",RWQnot-a-key", &keys, &bad));
  EXPECT_EQ("RWQnot-a-key", bad);
  EXPECT_TRUE(keys.empty());
}

TEST_F(SignatureTest, SignaturesMadeHereSatisfyMinisign) {
  ASSERT_GE(sodium_init(), 0);
  PublicKey key;
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  // A fresh key pair with a random id, written below as a two-line minisign public key file so
  // minisign can read it.
  crypto_sign_keypair(key.key.data(), secret);
  randombytes_buf(key.id.data(), key.id.size());
  WriteFile(File("here.pub"), "untrusted comment: minisign public key\n" + FormatPublicKey(key) + "\n");
  std::string changed = package_;
  // Flips one bit of the first byte; minisign must reject this file.
  changed[0] ^= 0x40;
  WriteFile(File("changed.exe"), changed);

  for (const bool prehashed : {true, false}) {
    // Both forms are signed here; each must pass this verifier and minisign -V against
    // package.exe, and fail against changed.exe.
    const std::string signature = SignHere(package_, prehashed, key, secret, "made here");
    const std::string sig_file = File(prehashed ? "here.ED.minisig" : "here.Ed.minisig");
    WriteFile(sig_file, signature);
    EXPECT_EQ(Verdict::kValid, Check({key}, signature, package_)) << prehashed;
    std::vector<std::string> verify = {kMinisign, "-V", "-p", "@" + File("here.pub"), "-x", "@" + sig_file, "-m"};
    std::vector<std::string> good = verify;
    good.push_back("@" + File("package.exe"));
    EXPECT_EQ(0, RunProgram(good)) << "minisign -V rejects our signature, prehashed " << prehashed;
    std::vector<std::string> bad = verify;
    bad.push_back("@" + File("changed.exe"));
    EXPECT_NE(0, RunProgram(bad)) << "minisign -V accepts a changed file, prehashed " << prehashed;
    // And minisign's own key line is read as minisign reads ours.
    EXPECT_EQ(FormatPublicKey(key), KeyLine(File("here.pub")));
  }
  // Wipes the secret key from the stack before returning.
  sodium_memzero(secret, sizeof secret);
}

}  // namespace
