/*
 * Checks FileMd5 and Digest against known digests: empty and short inputs, a missing file and an
 * empty path, a file larger than one read block compared with the in-memory digest, and every
 * algorithm fed in five-byte pieces.
 */
#include "utils/md5.h"

#include "utils/digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Writes into the system's temporary folder and returns the path in narrow form, as FileMd5 takes
// it; the temporary stream is closed and flushed before the path is returned.
std::string WriteFile(const std::string& name, const std::string& bytes) {
  const fs::path path = fs::temp_directory_path() / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

TEST(FileMd5, KnownDigests) {
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Utils::FileMd5(WriteFile("md5_empty", "")));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Utils::FileMd5(WriteFile("md5_abc", "abc")));
  // A missing file and an empty path must both come back as empty text rather than throwing.
  EXPECT_EQ("", Utils::FileMd5((fs::temp_directory_path() / "md5_missing_file").string()));
  EXPECT_EQ("", Utils::FileMd5(""));
}

TEST(FileMd5, SpansManyReadBlocks) {
  std::string bytes;
  // 700000 bytes take three 256 KiB reads in FileMd5, the last one partial; mixing in i >> 8 keeps
  // the blocks from repeating one another.
  for (int i = 0; i < 700000; ++i) bytes += static_cast<char>(i * 7 + (i >> 8));
  EXPECT_EQ(Utils::BytesMd5(bytes), Utils::FileMd5(WriteFile("md5_big", bytes)));
  EXPECT_EQ(32u, Utils::BytesMd5(bytes).size());
}

// Both algorithms, fed in uneven pieces, against published digests.
TEST(Digest, KnownDigestsInPieces) {
  constexpr const char* kLong = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  struct Case {
    Utils::Digest::Algorithm algorithm;
    std::string text;
    std::string hex;
  } cases[] = {
      {Utils::Digest::Algorithm::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Utils::Digest::Algorithm::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Utils::Digest::Algorithm::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Utils::Digest::Algorithm::kSha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // BLAKE2b-512 comes from another library on each platform.
      {Utils::Digest::Algorithm::kBlake2b512, "abc",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {Utils::Digest::Algorithm::kBlake2b512, std::string(kLong) + kLong + kLong + kLong + kLong,  // 2+ blocks
       "1237e0baef3e03d30befb1841dd3e8e94179b6afa4ce3a0320fb82ae2ed11e82"
       "280761c26920292be76ac0757dea987c8ed6420d17fbdb85cf110b11bac639c4"},
  };
  for (const Case& c : cases) {
    Utils::Digest digest(c.algorithm);
    ASSERT_TRUE(digest.ok());
    // Five-byte pieces pass "abc" in one piece and split the longer inputs across internal block
    // boundaries; an empty text never calls Update.
    for (size_t at = 0; at < c.text.size(); at += 5) digest.Update(c.text.data() + at, std::min<size_t>(5, c.text.size() - at));
    EXPECT_EQ(c.hex, digest.HexFinal()) << c.text;
    EXPECT_EQ("", digest.HexFinal()) << "a finished digest gives nothing more";
  }
}

}  // namespace
