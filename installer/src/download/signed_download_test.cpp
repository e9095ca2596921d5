// Downloads of a package the publisher signs with minisign: every downloader
// fetches "<final URL>.minisig" and runs nothing that it does not verify, and
// nothing of a rejected package is left behind. Without keys nothing changes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "download/download_test_support.h"
#include "download/downloader.h"
#include "test_servers.h"
#include "utils/md5.h"

namespace {

using download_signature::ParsePublicKey;
using download_signature::PublicKey;
using download_testing::OrderProblems;
using download_testing::Recorder;
using download_testing::Wide;
using vantelo_testing::NginxServer;
using vantelo_testing::ReadFileBytes;
using vantelo_testing::RunProgram;
using vantelo_testing::TempFolder;
namespace fs = std::filesystem;

// Key generation and signing both run this program, so the suite needs it at this path.
constexpr char kMinisign[] = "/usr/bin/minisign";
// The file name that is served and downloaded; PackageGets also matches on it to tell package
// requests from signature requests.
constexpr char kName[] = "VanteloPDFconverter_setup.exe";
constexpr int64_t kMiB = 1048576;
using Codes = std::vector<int32_t>;

// One downloader type under test: the setting value passed to DownloadTypeFromSetting and the
// reason text that a signature rejection must report.
struct Kind {
  const char* name;
  int download_type;
  const wchar_t* reason;
};
const Kind kKinds[] = {{"single stream", 1, kSignatureFailReason},
                       {"segmented", 3, kMtSignatureFailReason},
                       {"system service", 2, kWinSignatureFailReason}};

PublicKey KeyOf(const std::string& public_key_file) {
  const std::string text = ReadFileBytes(public_key_file);
  // A minisign public key file holds a comment line and then the key line, so the key is taken
  // from the second line. With no newline at all, find gives npos, npos + 1 wraps to 0, and the
  // text from the start is parsed instead.
  const size_t start = text.find('\n') + 1;
  auto key = ParsePublicKey(text.substr(start, text.find('\n', start) - start));
  EXPECT_TRUE(key.has_value()) << public_key_file;
  // A parse failure is already reported above; value_or returns an empty key instead of throwing,
  // so the test goes on and fails later.
  return key.value_or(PublicKey{});
}

// Polls |condition| every 20 ms. It is tested before the deadline each round, so a condition that
// holds at the deadline still counts.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Two publishers' keys (a and b), made once with minisign.
class SignedDownload : public ::testing::Test {
 protected:
  // Generates the key pairs a and b once for all tests; -W leaves the secret keys without a
  // password, so signing needs no input.
  static void SetUpTestSuite() {
    keys_ = std::make_unique<TempFolder>("keys");
    for (const std::string name : {"a", "b"}) {
      ASSERT_EQ(0, RunProgram({kMinisign, "-G", "-W", "-p", "@" + keys_->File(name + ".pub"), "-s",
                               "@" + keys_->File(name + ".key")}));
    }
  }
  static void TearDownTestSuite() { keys_.reset(); }

  // Signs |file| with key |key| into |signature| ("ED" unless |legacy|).
  static void Sign(const std::string& key, const std::string& file, const std::string& signature,
                   bool legacy = false) {
    std::vector<std::string> argv = {kMinisign, "-S", "-s", "@" + keys_->File(key + ".key"), "-m", "@" + file,
                                     "-x", "@" + signature};
    // -l selects the older signature form, which the second case of the first test must still
    // accept.
    if (legacy) argv.push_back("-l");
    ASSERT_EQ(0, RunProgram(argv)) << "minisign -S " << file;
  }
  static PublicKey Key(const std::string& name) { return KeyOf(keys_->File(name + ".pub")); }

  static std::unique_ptr<TempFolder> keys_;
};
// Out-of-class definition of the static member; it stays empty until SetUpTestSuite and is reset
// in TearDownTestSuite.
std::unique_ptr<TempFolder> SignedDownload::keys_;

// The package under "/<md5>/name" as the server keeps it; returns the md5.
std::string Publish(const TempFolder& site, const std::string& bytes) {
  const std::string md5 = Utils::BytesMd5(bytes);
  // The md5 folder matches the redirect target that the tests give nginx.
  fs::create_directories(site.File(md5));
  std::ofstream(site.File(md5 + "/" + kName), std::ios::binary) << bytes;
  return md5;
}

// Counts GET lines that contain the name followed by a space, so "<name>.minisig" requests, where
// a dot follows the name, are not counted.
int PackageGets(const NginxServer& nginx) {
  int gets = 0;
  for (const std::string& line : nginx.RequestLog())
    if (line.rfind("GET ", 0) == 0 && line.find(std::string(kName) + " ") != std::string::npos) ++gets;
  return gets;
}

TEST_F(SignedDownload, OnlyAPackageSignedByOneOfOurKeysIsKept) {
  // 3 MiB + 11 = 3145739 bytes, which is not a whole number of MiB.
  const std::string package = vantelo_testing::PackageBytes(3 * kMiB + 11, 51);
  std::string changed = package;
  // Flipping bit 0x20 of the byte at offset 1 MiB gives bytes of the same length with a different
  // MD5. Some cases serve these bytes or sign them in place of the package.
  changed[kMiB] ^= 0x20;

  struct Case {
    const char* what;
    std::vector<std::string> keys;  // names of our keys
    // Prepares the server: the served bytes and the .minisig beside them.
    std::function<void(const std::string& served, const std::string& signature, const TempFolder& scratch)> prepare;
    bool served_changed = false;  // the server has the changed bytes (with their own MD5)
    bool accepted;
    bool fetches_package;  // types 1 and 3 reject an unusable signature before the package
  };
  // Builds a prepare step that signs the served file itself with |key|, in the older form when
  // |legacy| is set.
  auto signed_by = [](const std::string& key, bool legacy) {
    return [key, legacy](const std::string& served, const std::string& signature, const TempFolder&) {
      Sign(key, served, signature, legacy);
    };
  };
  // Each row reads: name, key names, prepare, served_changed, accepted, fetches_package. Only the
  // first three rows are accepted. A signature that is well formed but does not match the bytes
  // still lets the package be fetched.
  const Case cases[] = {
      {"good signature", {"a"}, signed_by("a", false), false, true, true},
      {"good signature, older form", {"a"}, signed_by("a", true), false, true, true},
      {"second key in the list", {"b", "a"}, signed_by("a", false), false, true, true},
      {"another key's signature", {"a"}, signed_by("b", false), false, false, false},
      {"signature of other bytes", {"a"},
       [&](const std::string& served, const std::string& signature, const TempFolder& scratch) {
         // Signs the changed bytes from a scratch copy, so the server's .minisig belongs to
         // content other than what it serves.
         std::ofstream(scratch.File("other"), std::ios::binary) << changed;
         Sign("a", scratch.File("other"), signature);
       },
       false, false, true},
      {"truncated signature",
       {"a"},
       [](const std::string& served, const std::string& signature, const TempFolder&) {
         Sign("a", served, signature);
         const std::string text = ReadFileBytes(signature);
         // Rewrites the signature file without its last 40 bytes, which leaves it cut short.
         std::ofstream(signature, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() - 40);
       },
       false, false, false},
      {"missing signature", {"a"}, [](const std::string&, const std::string&, const TempFolder&) {}, false, false,
       false},
      {"package changed after signing",
       {"a"},
       [&](const std::string& served, const std::string& signature, const TempFolder& scratch) {
         // The server holds the changed bytes while the signature covers the original package, as
         // if the package had been replaced after signing.
         std::ofstream(scratch.File("original"), std::ios::binary) << package;
         Sign("a", scratch.File("original"), signature);
       },
       true, false, true},
  };

  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
      // Fresh folders for each kind and case, so nothing carries over from one run to the next.
      TempFolder site, target, scratch;
      const std::string& bytes = c.served_changed ? changed : package;
      const std::string md5 = Publish(site, bytes);
      const std::string served = site.File(md5 + "/" + kName);
      // The signature lands at "<served>.minisig", beside the file the redirect ends at.
      c.prepare(served, served + ".minisig", scratch);
      // Requests to /software/222 redirect to the md5 path. The signature therefore has to be
      // looked for beside the final URL, not the requested one.
      auto nginx = NginxServer::Start(site.path(), {.redirect_target = "/" + md5 + "/" + kName});
      ASSERT_TRUE(nginx);
      DownloadOptions options;
      // Keys are added in listed order, so "second key in the list" puts b ahead of the signing
      // key a.
      for (const std::string& name : c.keys) options.publisher_keys.push_back(Key(name));
      const std::string destination = target.File(kName);

      Recorder recorder;
      auto downloader = CreateDownloader(DownloadTypeFromSetting(kind.download_type), recorder.Callback(),
                                         Wide(nginx->BaseUrl() + "/software/222"), Wide(destination), options);
      recorder.Attach(downloader.get());
      downloader->Start();
      ASSERT_TRUE(recorder.WaitForEnd(std::chrono::seconds(120))) << recorder.Describe();
      EXPECT_EQ("", OrderProblems(recorder.events()));
      if (c.accepted) {
        EXPECT_EQ(DL_CODE_SUCCESS, recorder.Codes().back()) << recorder.Describe();
        // The kept file must have exactly the MD5 of the served bytes.
        EXPECT_EQ(md5, Utils::FileMd5(destination));
      } else {
        // One failure with the signature's own reason, no second attempt.
        EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_REASON, DL_CODE_FAIL}), recorder.Codes()) << recorder.Describe();
        EXPECT_EQ(kind.reason, recorder.Last(DL_CODE_REASON).text);
        EXPECT_EQ(DownloadCause::kSignature, recorder.Last(DL_CODE_FAIL).cause);
        // Nothing of the package is left where it was to go.
        downloader.reset();
        // gtest evaluates the streamed message only when the check fails, so the iterator is
        // dereferenced only when the folder has an entry.
        EXPECT_TRUE(fs::is_empty(target.path())) << fs::directory_iterator(target.path())->path();
      }
      // Type 2 is left out of this check. Comparing 0/1 rather than counts lets the segmented
      // type, which may send several GETs, pass with any nonzero number.
      if (kind.download_type != 2) EXPECT_EQ(c.fetches_package ? 1 : 0, PackageGets(*nginx) > 0 ? 1 : 0);
    }
  }
}

TEST_F(SignedDownload, WithoutKeysNoSignatureIsAskedFor) {
  for (const Kind& kind : kKinds) {
    TempFolder site, target;
    // The options are {}, so no publisher keys are given to any kind.
    const std::string md5 = Publish(site, vantelo_testing::PackageBytes(2 * kMiB, 52));
    auto nginx = NginxServer::Start(site.path(), {.redirect_target = "/" + md5 + "/" + kName});
    ASSERT_TRUE(nginx);
    Recorder recorder;
    auto downloader = CreateDownloader(DownloadTypeFromSetting(kind.download_type), recorder.Callback(),
                                       Wide(nginx->BaseUrl() + "/software/222"), Wide(target.File(kName)), {});
    recorder.Attach(downloader.get());
    downloader->Start();
    ASSERT_TRUE(recorder.WaitForEnd(std::chrono::seconds(120))) << kind.name;
    EXPECT_EQ(DL_CODE_SUCCESS, recorder.Codes().back()) << kind.name << recorder.Describe();
    // For every kind, no request line may mention ".minisig".
    for (const std::string& line : nginx->RequestLog())
      EXPECT_EQ(std::string::npos, line.find(".minisig")) << kind.name << ": " << line;
  }
}

// Partial data of an earlier run is resumed and still verified: the kept
// bytes are read once more for the signature.
TEST_F(SignedDownload, AResumedDownloadIsVerifiedWithTheKeptBytes) {
  // Only types 1 and 3 are exercised here; type 2 is not part of this test.
  const Kind resumable[] = {kKinds[0], kKinds[1]};
  for (const Kind& kind : resumable) {
    SCOPED_TRACE(kind.name);
    TempFolder site, target, cache;
    // At nginx's limit_rate "3m", which is 3 MiB per second, 24 MiB takes about 8 s. That leaves
    // time to stop the first run partway.
    const int64_t size = 24 * kMiB;
    const std::string md5 = Publish(site, vantelo_testing::PackageBytes(size, 53));
    const std::string served = site.File(md5 + "/" + kName);
    Sign("a", served, served + ".minisig");
    auto nginx = NginxServer::Start(site.path(), {.limit_rate = "3m", .redirect_target = "/" + md5 + "/" + kName});
    ASSERT_TRUE(nginx);
    const std::wstring url = Wide(nginx->BaseUrl() + "/software/222");
    const std::string destination = target.File(kName);
    // partial_folder keeps the first run's data in |cache|, where the second run with the same
    // options finds it.
    DownloadOptions options{.partial_folder = Wide(cache.path())};
    options.publisher_keys = {Key("a")};
    {
      Recorder recorder;
      auto downloader = CreateDownloader(DownloadTypeFromSetting(kind.download_type), recorder.Callback(), url, Wide(destination), options);
      downloader->Start();
      // Waits until 40% has arrived, about 9.6 MiB. Leaving the block then destroys the first
      // downloader before it has finished.
      ASSERT_TRUE(WaitFor([&] { return downloader->DownloadedBytes() >= size * 4 / 10; }, std::chrono::seconds(60)))
          << recorder.Describe();
    }
    bool resumed = false;
    // Log entries from this index on belong to the second run.
    const size_t before = nginx->RequestLog().size();
    Recorder recorder;
    auto downloader = CreateDownloader(DownloadTypeFromSetting(kind.download_type), recorder.Callback(), url, Wide(destination), options);
    recorder.Attach(downloader.get());
    downloader->Start();
    ASSERT_TRUE(recorder.WaitForEnd(std::chrono::seconds(120))) << recorder.Describe();
    // Exactly a start and a success, with no reason or failure event in between.
    EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << recorder.Describe();
    EXPECT_EQ(md5, Utils::FileMd5(destination));
    auto log = nginx->RequestLog();
    // A GET with a range counts as resumed unless the range starts at 0 or at exactly half the
    // size (12582912 for 24 MiB).
    for (size_t i = before; i < log.size(); ++i)
      if (log[i].rfind("GET ", 0) == 0 && log[i].find("\"bytes=") != std::string::npos &&
          log[i].find("\"bytes=0-") == std::string::npos && log[i].find("\"bytes=" + std::to_string(size / 2) + "-") == std::string::npos)
        resumed = true;
    EXPECT_TRUE(resumed) << "no resumed range";
  }
}

}  // namespace
