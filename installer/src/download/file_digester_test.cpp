// The digest thread: blocks handed over by the writer are digested from
// memory, bytes it was not handed are read from the file, and a signature
// verifier set late still sees the file from its first byte.
#include "download/file_digester.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <sodium.h>

#include "download/download_test_support.h"
#include "test_servers.h"
#include "utils/digest.h"
#include "utils/md5.h"

namespace {

using download_internal::FileDigester;
using vantelo_testing::TempFolder;

constexpr size_t kBlock = 128 * 1024;  // as the transfers receive

TEST(FileDigester, HandedOverBlocksAreNotReadBack) {
  TempFolder folder;
  const std::string bytes = vantelo_testing::PackageBytes(3 * kBlock + 123, 61);  // within what may be queued
  // No file at all: every byte must come from the blocks.
  FileDigester digester({folder.File("absent")}, /*with_sha256=*/false);
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    const size_t size = std::min(kBlock, bytes.size() - at);
    digester.Append(0, static_cast<int64_t>(at + size), bytes.data() + at, size);
  }
  digester.Complete(0);
  EXPECT_EQ(Utils::BytesMd5(bytes), digester.Finish().md5);
}

TEST(FileDigester, KeptBytesComeFromTheFileAndNewOnesFromMemory) {
  TempFolder folder;
  const std::string bytes = vantelo_testing::PackageBytes(5 * kBlock + 7, 62);
  const size_t kept = 2 * kBlock + 3;  // an earlier run's partial file
  std::ofstream(folder.File("part"), std::ios::binary) << bytes.substr(0, kept);
  FileDigester digester({folder.File("part")}, /*with_sha256=*/true);
  digester.Advance(0, static_cast<int64_t>(kept));
  for (size_t at = kept; at < bytes.size(); at += kBlock) {
    const size_t size = std::min(kBlock, bytes.size() - at);
    std::ofstream(folder.File("part"), std::ios::binary | std::ios::app) << bytes.substr(at, size);
    digester.Append(0, static_cast<int64_t>(at + size), bytes.data() + at, size);
  }
  digester.Complete(0);
  const auto digests = digester.Finish();
  EXPECT_EQ(Utils::BytesMd5(bytes), digests.md5);
  EXPECT_EQ(64u, digests.sha256.size());
}

// More than the thread may queue arrives at once: the overflow is read from
// the file, in between blocks that were queued, and the digest is whole.
TEST(FileDigester, BlocksBeyondTheQueueAreReadFromTheFile) {
  TempFolder folder;
  const std::string bytes = vantelo_testing::PackageBytes(24 * 1024 * 1024 + 5, 63);
  std::ofstream(folder.File("part"), std::ios::binary) << bytes;
  for (int round = 0; round < 3; ++round) {
    FileDigester digester({folder.File("part")}, /*with_sha256=*/false);
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
      const size_t size = std::min(kBlock, bytes.size() - at);
      digester.Append(0, static_cast<int64_t>(at + size), bytes.data() + at, size);
    }
    digester.Complete(0);
    EXPECT_EQ(Utils::BytesMd5(bytes), digester.Finish().md5) << round;
  }
}

// The signature and the SHA-256 are taken on a second thread: they must see
// exactly the MD5's bytes, whether handed over or read back, also when the
// verifier comes after part of the file was digested.
TEST(FileDigester, SignatureAndSha256TakeTheSameBytesOnTheSideThread) {
  ASSERT_GE(sodium_init(), 0);
  download_signature::PublicKey key;
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(key.key.data(), secret);
  key.id = {1, 2, 3, 4, 5, 6, 7, 8};
  TempFolder folder;
  const std::string bytes = vantelo_testing::PackageBytes(12 * 1024 * 1024 + 77, 64);
  std::ofstream(folder.File("part"), std::ios::binary) << bytes;
  Utils::Digest sha256(Utils::Digest::Algorithm::kSha256);
  sha256.Update(bytes.data(), bytes.size());
  const std::string expected_sha256 = sha256.HexFinal();
  std::string changed = bytes;
  changed[changed.size() / 2] ^= 1;

  const struct {
    const char* name;
    const std::string& signed_bytes;
    bool prehashed;
    download_signature::Verdict verdict;
  } cases[] = {
      {"prehashed", bytes, true, download_signature::Verdict::kValid},
      {"older form", bytes, false, download_signature::Verdict::kValid},
      {"other bytes", changed, true, download_signature::Verdict::kMismatch},
  };
  for (const auto& c : cases) {
    auto verifier = std::make_shared<download_signature::Verifier>(
        std::vector<download_signature::PublicKey>{key},
        download_testing::SignHere(c.signed_bytes, c.prehashed, key, secret, "test"));
    FileDigester digester({folder.File("part")}, /*with_sha256=*/true);
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
      const size_t size = std::min(kBlock, bytes.size() - at);
      digester.Append(0, static_cast<int64_t>(at + size), bytes.data() + at, size);
      if (at == 3 * 1024 * 1024) digester.SetVerifier(verifier);
    }
    digester.Complete(0);
    const auto digests = digester.Finish();
    EXPECT_EQ(Utils::BytesMd5(bytes), digests.md5) << c.name;
    EXPECT_EQ(expected_sha256, digests.sha256) << c.name;
    EXPECT_EQ(c.verdict, digests.signature) << c.name;
  }
}

}  // namespace
