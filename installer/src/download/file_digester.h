// Digests of a package while its files are written, taken on a thread of its
// own. The writers hand it a copy of each block they wrote, so the transfer
// and the digest overlap on two cores and nothing is read back; bytes it was
// not handed (kept from an earlier run, or blocks that came while it was too
// far behind to queue more) it reads from the files, up to what the writers
// announced as on disk.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/download_cause.h"
#include "download/package_signature.h"

namespace download_internal {

struct PackageDigests {
  std::string md5;     // 32 lower-case hex characters; empty when a read failed
  std::string sha256;  // 64 characters when asked for; empty otherwise
  // The publisher's signature over the same bytes, when a verifier was set;
  // kMismatch when a read failed.
  std::optional<download_signature::Verdict> signature;
};

// What a finished package's digests say against what was asked for.
struct DigestJudgement {
  const wchar_t* mismatch = nullptr;  // the reason text of a wrong digest
  DownloadCause cause = DownloadCause::kNone;
  bool bad_signature = false;  // keys were given and the signature does not hold
};
// A pinned |pinned_sha256| that differs is |sha256_reason| (kNotPinned); else
// an |expected_md5| (32 characters) that differs is |md5_reason| (kDamaged). When
// the digest thread could not read the file, the MD5 is taken by reading
// |path| (an unreadable file passes). Only when both hold does a signature
// that is not valid count (with |keys_given|).
DigestJudgement JudgeDigests(const PackageDigests& digests, const std::string& pinned_sha256,
                             const wchar_t* sha256_reason, const std::string& expected_md5,
                             const wchar_t* md5_reason, const std::string& path, bool keys_given);

class FileDigester {
 public:
  // |paths| are digested one after the other, as the one file they make up
  // when joined in that order. Files are named by their |ids| in the calls
  // below (by default their positions).
  FileDigester(std::vector<std::string> paths, bool with_sha256, std::vector<size_t> ids = {});
  // Stops the thread without waiting for the digest.
  ~FileDigester();
  FileDigester(const FileDigester&) = delete;
  FileDigester& operator=(const FileDigester&) = delete;

  // The writer of file |id| has |size| bytes on disk (written, not merely
  // buffered). Sizes only grow between calls to Restart.
  void Advance(size_t id, int64_t size);
  // As Advance, and the last |bytes| bytes before |size| are |data|: the
  // thread takes them from this copy instead of the file.
  void Append(size_t id, int64_t size, const char* data, size_t bytes);
  // File |id| holds all its bytes.
  void Complete(size_t id);
  // File |id| at |path| comes right after file |after_id|, which must not be
  // complete yet (a piece cut off the end of a file still being written).
  void Insert(size_t after_id, size_t id, std::string path);
  // The files were truncated or replaced: everything digested so far is void
  // and sizes are announced again from zero.
  void Restart();
  // The publisher's signature is checked over the same bytes from now on.
  // What was digested already is digested again from the first byte (the
  // files themselves stay as announced).
  void SetVerifier(std::shared_ptr<download_signature::Verifier> verifier);
  // Waits until every file is complete and digested. Digests are empty when
  // a file could not be read as announced.
  PackageDigests Finish();

 private:
  // A block handed over by a writer: bytes of file |index| from |offset|.
  struct Block {
    int64_t offset;
    std::vector<char> bytes;
  };

  void Run();
  // Position of file |id|; paths_.size() when there is none. Under mutex_.
  size_t Position(size_t id) const;

  std::vector<std::string> paths_;  // under mutex_, like the vectors below
  std::vector<size_t> ids_;
  const bool withSha256_;
  std::mutex mutex_;
  // Fed by the thread only; a generation keeps its own reference.
  std::shared_ptr<download_signature::Verifier> verifier_;
  std::condition_variable changed_;
  std::vector<int64_t> available_;
  std::vector<std::deque<Block>> queued_;  // per file, in file order
  size_t queuedBytes_ = 0;
  std::vector<bool> complete_;
  uint64_t generation_ = 0;
  uint64_t seenGeneration_ = ~uint64_t{0};  // the generation the thread works on
  bool stopping_ = false;
  bool done_ = false;  // the result below belongs to the current generation
  PackageDigests result_;
  std::thread thread_;
};

}  // namespace download_internal
