// The queue of finished records, its staging file and the batched upload.
//
// Any thread may add records at any time. The queue lock guards every change
// of the queue; the flush lock makes flush steps strictly one at a time (a
// thread holding both took the flush lock first). The request runs with only
// the flush lock held, so records added meanwhile join the back of the queue.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "record_sender.h"

namespace usage_collect {

constexpr size_t kQueueCapacity = 1024;
constexpr size_t kBatchSize = 30;

class RecordStore {
 public:
  RecordStore(std::string staging_path, std::string server_url);

  // Appends one record (finished JSON text); beyond the capacity the oldest
  // record is dropped.
  void Add(std::string record);

  enum class StepResult { kQueueEmpty, kSent, kFailed };
  // Sends up to 30 records from the front. When the server refuses the
  // content of a batch, the batch is split in halves and each half sent on
  // its own, so that one record the server cannot read is dropped alone
  // (with a message) and never holds the others. After any other failure
  // what was not delivered goes back to the front as far as there is room
  // (its newest records first).
  //
  // Delivery is at least once: a batch whose answer never came may have been
  // stored, so it goes back marked as in doubt, and a batch holding such a
  // record is sent with the patient time limit. A server slower than the
  // usual limit but within the patient one thus gets each record at most
  // twice, always the same bytes (the same "_track_id").
  StepResult FlushStep();

  // Flush steps until the queue is empty (true) or a step fails (false).
  bool Flush();

  // Loads the staging file when still pending, then rewrites it with the
  // whole queue, one record per line.
  void Persist();

  std::vector<std::string> Snapshot() const;
  size_t size() const;

 private:
  struct Queued {
    std::string text;
    bool in_doubt = false;  // sent once without an answer: may be stored
  };
  using Batch = std::vector<Queued>;

  void LoadStagingLocked();
  void RequeueLocked(Batch& batch);
  // Sends |batch|, splitting refused parts; false at the first other failure,
  // with every record not delivered moved to |unsent| in order.
  bool SendSplitting(Batch& batch, Batch& unsent) const;
  RecordSender::Result SendRecords(Batch& batch, size_t begin, size_t end) const;

  const std::string staging_path_;
  const RecordSender sender_;
  const std::string cookie_;
  mutable std::mutex queue_lock_;
  std::mutex flush_lock_;
  std::deque<Queued> queue_;
  bool load_pending_ = true;
};

}  // namespace usage_collect
