// Digests of a package while its files are written, taken on a thread of its
// own that reads what the writers have already put on disk. The transfer and
// the digest then overlap on two cores instead of following each other, the
// write path stays a plain write, and bytes kept from an earlier run (a
// resumed partial file) are digested the same way as new ones.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace download_internal {

struct PackageDigests {
  std::string md5;     // 32 lower-case hex characters; empty when a read failed
  std::string sha256;  // 64 characters when asked for; empty otherwise
};

class FileDigester {
 public:
  // |paths| are digested one after the other, as the one file they make up
  // when joined in that order.
  FileDigester(std::vector<std::string> paths, bool with_sha256);
  // Stops the thread without waiting for the digest.
  ~FileDigester();
  FileDigester(const FileDigester&) = delete;
  FileDigester& operator=(const FileDigester&) = delete;

  // The writer of file |index| has |size| bytes on disk (written, not merely
  // buffered). Sizes only grow between calls to Restart.
  void Advance(size_t index, int64_t size);
  // File |index| holds all its bytes.
  void Complete(size_t index);
  // The files were truncated or replaced: everything digested so far is void
  // and sizes are announced again from zero.
  void Restart();
  // Waits until every file is complete and digested. Digests are empty when
  // a file could not be read as announced.
  PackageDigests Finish();

 private:
  void Run();
  bool ReadAvailable(std::unique_lock<std::mutex>& lock);

  const std::vector<std::string> paths_;
  const bool with_sha256_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int64_t> available_;
  std::vector<bool> complete_;
  uint64_t generation_ = 0;
  uint64_t seen_generation_ = ~uint64_t{0};  // the generation the thread works on
  bool stopping_ = false;
  bool done_ = false;  // the result below belongs to the current generation
  PackageDigests result_;
  std::thread thread_;
};

}  // namespace download_internal
