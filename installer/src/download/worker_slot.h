// Sequencing of the one worker a downloader runs per Start.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/thread.h"

namespace download_internal {

// Holds the worker of the latest Start. Launch waits for the previous worker
// first, except when it is called from that worker itself (the owner restarts
// a downloader from inside its callback): a thread cannot wait for itself, so
// the old thread is handed to the new one, which waits for it before its body
// runs. Join (and the destructor) waits for every worker; it must not be
// called from a worker.
class WorkerSlot {
 public:
  WorkerSlot() = default;
  ~WorkerSlot() { Join(); }
  WorkerSlot(const WorkerSlot&) = delete;
  WorkerSlot& operator=(const WorkerSlot&) = delete;

  void Launch(const std::wstring& name, std::function<void()> body);
  void Join();

 private:
  void WaitForRetired();

  std::mutex mutex_;
  std::unique_ptr<Utils::Thread> current_;
  std::vector<std::unique_ptr<Utils::Thread>> retired_;
};

// A downloader's "going away" flag, and the pauses between its attempts that
// end at once when it is raised.
class StopSignal {
 public:
  bool stopping() const { return stopping_; }
  // Raises the flag and wakes every pause (and every waiter on changed()).
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }
  // Waits |ms| milliseconds; false when the flag was raised meanwhile.
  bool Pause(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
  }
  // For the owner's own waits that must also end when the flag is raised.
  std::mutex& mutex() { return mutex_; }

 private:
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace download_internal
