#include "download/file_digester.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "download/file_ops.h"
#include "utils/digest.h"
#include "utils/text.h"
#include "utils/md5.h"
#include "utils/debug_log.h"

namespace download_internal {
namespace {

// The digest thread wakes for at least this much new data (or a finished
// file), so a writer's many small blocks cost few wake-ups.
constexpr int64_t kWakeBytes = 512 * 1024;
constexpr size_t kReadBlock = 256 * 1024;
// Copies waiting for the thread; past this the thread reads the file instead,
// so a slow digest never holds more than this in memory.
constexpr size_t kMaxQueuedBytes = 512 * 1024;

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// A second thread for the digests besides the MD5 (the signature's and the
// SHA-256): it takes the same bytes in the same order, a block or two behind
// the MD5, so the two run side by side and neither waits for the other at
// every block.
class SideLane {
 public:
  SideLane() : thread_([this] { Loop(); }) {}
  ~SideLane() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  SideLane(const SideLane&) = delete;
  SideLane& operator=(const SideLane&) = delete;

  // What the thread does with each block pushed from now on. Only while
  // nothing is pending (after Drain).
  void SetJob(std::function<void(const char*, size_t)> job) { job_ = std::move(job); }

  // A buffer of |size| bytes to fill and push: one the thread is done with,
  // or a new one.
  std::vector<char> Buffer(size_t size) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!spare_.empty() && spare_.back().capacity() >= size) {
        std::vector<char> buffer = std::move(spare_.back());
        spare_.pop_back();
        buffer.resize(size);
        return buffer;
      }
    }
    return std::vector<char>(size);
  }

  // Hands over |size| bytes of |bytes| from |skip|; waits while the thread
  // still has kMaxPending bytes or more to digest.
  void Push(std::vector<char> bytes, size_t skip, size_t size) {
    if (size == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pendingBytes_ < kMaxPending; });
    pendingBytes_ += size;
    pending_.push_back(Pending{std::move(bytes), skip, size});
    changed_.notify_all();
  }

  // Waits until every block pushed has been digested.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty() && !busy_; });
  }

 private:
  static constexpr size_t kMaxPending = 512 * 1024;
  struct Pending {
    std::vector<char> bytes;
    size_t skip;
    size_t size;
  };

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      Pending next = std::move(pending_.front());
      pending_.pop_front();
      busy_ = true;
      lock.unlock();
      job_(next.bytes.data() + next.skip, next.size);
      lock.lock();
      busy_ = false;
      pendingBytes_ -= next.size;
      // Read buffers are kept for the next reads from the file (two at most);
      // the blocks the writers handed over are smaller and freed.
      if (spare_.size() < 2 && next.bytes.capacity() >= kReadBlock) spare_.push_back(std::move(next.bytes));
      changed_.notify_all();
    }
  }

  std::function<void(const char*, size_t)> job_;  // set while the thread is idle
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> pending_;
  size_t pendingBytes_ = 0;
  bool busy_ = false;
  std::vector<std::vector<char>> spare_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

FileDigester::FileDigester(std::vector<std::string> paths, bool with_sha256, std::vector<size_t> ids)
    : paths_(std::move(paths)),
      ids_(std::move(ids)),
      withSha256_(with_sha256),
      available_(paths_.size(), 0),
      queued_(paths_.size()),
      complete_(paths_.size(), false) {
  if (ids_.size() != paths_.size()) {
    ids_.resize(paths_.size());
    for (size_t i = 0; i < ids_.size(); ++i) ids_[i] = i;
  }
  thread_ = std::thread([this] { Run(); });
}

DigestJudgement JudgeDigests(const PackageDigests& digests, const std::string& pinned_sha256,
                             const wchar_t* sha256_reason, const std::string& expected_md5,
                             const wchar_t* md5_reason, const std::string& path, bool keys_given) {
  DigestJudgement judgement;
  if (!pinned_sha256.empty() && digests.sha256 != pinned_sha256) {
    judgement.mismatch = sha256_reason;
    judgement.cause = DownloadCause::kNotPinned;
  } else if (expected_md5.size() == 32) {
    const std::string actual = digests.md5.size() == 32 ? digests.md5 : Utils::FileMd5(path);
    if (actual.size() == 32 && actual != expected_md5) {
      judgement.mismatch = md5_reason;
      judgement.cause = DownloadCause::kDamaged;
    }
  }
  if (!judgement.mismatch && keys_given && digests.signature != download_signature::Verdict::kValid) {
    DEBUG_LOG(L"package signature: %s",
              Utils::ToWide(download_signature::VerdictName(
                                digests.signature.value_or(download_signature::Verdict::kMalformed)),
                            Utils::kCodePageUtf8));
    judgement.bad_signature = true;
  }
  return judgement;
}

size_t FileDigester::Position(size_t id) const {
  return static_cast<size_t>(std::find(ids_.begin(), ids_.end(), id) - ids_.begin());
}

void FileDigester::Insert(size_t after_id, size_t id, std::string path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t after = Position(after_id);
    if (after >= paths_.size()) return;
    // The thread reads file |after| or an earlier one (|after| is not
    // complete), so the positions it works with stay where they are.
    const auto at = static_cast<std::ptrdiff_t>(after + 1);
    paths_.insert(paths_.begin() + at, std::move(path));
    ids_.insert(ids_.begin() + at, id);
    available_.insert(available_.begin() + at, 0);
    complete_.insert(complete_.begin() + at, false);
    queued_.insert(queued_.begin() + at, std::deque<Block>{});
  }
  changed_.notify_all();
}

FileDigester::~FileDigester() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FileDigester::Advance(size_t id, int64_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t index = Position(id);
    if (index >= available_.size() || size <= available_[index]) return;
    available_[index] = size;
  }
  changed_.notify_all();
}

void FileDigester::Append(size_t id, int64_t size, const char* data, size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t index = Position(id);
    if (index >= available_.size() || size <= available_[index]) return;
    available_[index] = size;
    if (bytes > 0 && static_cast<int64_t>(bytes) <= size && queuedBytes_ + bytes <= kMaxQueuedBytes) {
      queued_[index].push_back(Block{size - static_cast<int64_t>(bytes), std::vector<char>(data, data + bytes)});
      queuedBytes_ += bytes;
    }
  }
  changed_.notify_all();
}

void FileDigester::Complete(size_t id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t index = Position(id);
    if (index < complete_.size()) complete_[index] = true;
  }
  changed_.notify_all();
}

void FileDigester::Restart() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++generation_;
  done_ = false;
  std::fill(available_.begin(), available_.end(), 0);
  std::fill(complete_.begin(), complete_.end(), false);
  for (auto& blocks : queued_) blocks.clear();
  queuedBytes_ = 0;
  changed_.notify_all();
  // The caller may delete the files next, which fails on Windows while the
  // thread holds one open: wait until it has let go of the old generation.
  changed_.wait(lock, [this] { return stopping_ || seenGeneration_ == generation_; });
}

void FileDigester::SetVerifier(std::shared_ptr<download_signature::Verifier> verifier) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    verifier_ = std::move(verifier);
    ++generation_;
    done_ = false;
  }
  changed_.notify_all();
}

PackageDigests FileDigester::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || done_; });
  return done_ ? result_ : PackageDigests{};
}

void FileDigester::Run() {
  std::vector<char> block;  // for reads from the files, made on the first one
  std::unique_ptr<SideLane> side;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const uint64_t generation = generation_;
    seenGeneration_ = generation;
    changed_.notify_all();
    Utils::Digest md5(Utils::Digest::Algorithm::kMd5);
    std::optional<Utils::Digest> sha256;
    if (withSha256_) sha256.emplace(Utils::Digest::Algorithm::kSha256);
    bool failed = !md5.ok() || (sha256 && !sha256->ok());
    const std::shared_ptr<download_signature::Verifier> verifier = verifier_;
    if (verifier) verifier->Reset();
    auto current = [&] { return !stopping_ && generation_ == generation; };
    // The MD5 here; the signature and the SHA-256 on the side thread, which
    // is done with this generation's digests before they go.
    const bool split = verifier || sha256;
    if (split && !side) side = std::make_unique<SideLane>();
    if (split) {
      side->SetJob([&sha256, &verifier](const char* data, size_t size) {
        if (sha256) sha256->Update(data, size);
        if (verifier) verifier->Update(data, size);
      });
    }

    for (size_t i = 0; i < paths_.size() && !failed && current(); ++i) {
      FilePtr file(nullptr, &std::fclose);
      int64_t offset = 0;
      int64_t file_position = 0;
      // The MD5 of a block first, then the side thread takes it over while
      // the MD5 goes on with the next.
      auto update = [&](std::vector<char>& bytes, size_t skip, size_t size) {
        md5.Update(bytes.data() + skip, size);
        if (split) side->Push(std::move(bytes), skip, size);
        offset += static_cast<int64_t>(size);
      };
      while (current()) {
        changed_.wait(lock, [&] {
          return !current() || complete_[i] || available_[i] - offset >= kWakeBytes;
        });
        if (!current()) break;
        // Blocks wholly behind the digest (read from the file meanwhile) are of no more use.
        while (!queued_[i].empty() && queued_[i].front().offset + static_cast<int64_t>(queued_[i].front().bytes.size()) <= offset) {
          queuedBytes_ -= queued_[i].front().bytes.size();
          queued_[i].pop_front();
        }
        const int64_t target = available_[i];
        if (offset >= target) {
          if (complete_[i]) break;
          continue;
        }
        const std::string path = paths_[i];
        if (!queued_[i].empty() && queued_[i].front().offset <= offset) {
          Block block = std::move(queued_[i].front());
          queued_[i].pop_front();
          queuedBytes_ -= block.bytes.size();
          lock.unlock();
          const size_t skip = static_cast<size_t>(offset - block.offset);
          update(block.bytes, skip, block.bytes.size() - skip);
          lock.lock();
          continue;
        }
        // Not handed over: read from the file, up to the next block handed over.
        const int64_t end = queued_[i].empty() ? target : std::min(target, queued_[i].front().offset);
        lock.unlock();
        if (!file) {
          file.reset(std::fopen(path.c_str(), "rb"));
          if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
        }
        const size_t want = static_cast<size_t>(std::min<int64_t>(end - offset, kReadBlock));
        bool positioned = file != nullptr;
        if (positioned && file_position != offset) positioned = SeekTo(file.get(), offset);
        // The side thread keeps what it was handed, so each read takes a buffer of its own then.
        if (split)
          block = side->Buffer(kReadBlock);
        else if (block.size() < kReadBlock)
          block.resize(kReadBlock);
        const size_t got = positioned ? std::fread(block.data(), 1, want, file.get()) : 0;
        update(block, 0, got);
        file_position = offset;
        lock.lock();
        if (got != want) {
          failed = true;  // shorter than announced: stays void until a restart
          break;
        }
      }
    }
    // Every way out of the loop above comes here: the side thread lets go of
    // this generation's digests before they are read or made anew.
    if (split) side->Drain();
    if (!current()) continue;
    result_ = failed ? PackageDigests{} : PackageDigests{md5.HexFinal(), sha256 ? sha256->HexFinal() : ""};
    if (verifier) result_.signature = failed ? download_signature::Verdict::kMismatch : verifier->Finish();
    done_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !current(); });
  }
}

}  // namespace download_internal
