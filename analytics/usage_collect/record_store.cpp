/*
 * Keeps finished records in a bounded in-memory queue, folds in the staging file left by an
 * earlier run, and uploads the queue front first in batches through RecordSender. The staging file
 * is read and emptied at most once per store, lazily, by the first flush step or Persist,
 * whichever comes first. A flush step takes a batch under the queue lock, sends it with only the
 * flush lock held, and on failure puts back what was not delivered. A refused batch is halved
 * recursively until single unreadable records can be dropped.
 */
#include "record_store.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "diagnostic.h"
#include "json_text.h"
#include "upload_body.h"
#include "value_node.h"
#include "utils/path.h"
#include "utils/text.h"

namespace usage_collect {

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The staging path is UTF-8; the file helpers take it wide, and on Windows
// hand it to the system so.
std::wstring StagingFile(const std::string& utf8) { return Utils::Utf8ToWide(utf8); }

// The handle closes itself; a null handle means the open failed.
File Open(const std::wstring& path, const char* mode) { return File(Utils::OpenFile(path, mode), &std::fclose); }

// A staged line is sent again as it stands, inside the batch's JSON array:
// a line that is not one whole JSON object in UTF-8 (a damaged disk, a file
// cut short) would make every batch it travels in unreadable, so it is
// dropped where it is read.
bool IsRecordLine(const std::string& line) {
  // The cheap brace checks run first, so most damaged lines are rejected before the JSON and UTF-8
  // scans.
  return !line.empty() && line.front() == '{' && line.back() == '}' && IsJsonText(line) &&
         IsValidUtf8(line);
}

}  // namespace

RecordStore::RecordStore(std::string staging_path, std::string server_url)
    : staging_path_(std::move(staging_path)), sender_(std::move(server_url)) {}

// The lock is the only one taken, so adding never waits for an upload in flight.
void RecordStore::Add(std::string record) {
  std::lock_guard<std::mutex> guard(queue_lock_);
  queue_.push_back(Queued{std::move(record)});
  if (queue_.size() > kQueueCapacity) queue_.pop_front();
}

void RecordStore::LoadStagingLocked() {
  // The flag is cleared before any work, so a missing, unreadable or folder path is never tried
  // again by this store.
  if (!load_pending_) return;
  load_pending_ = false;
  if (staging_path_.empty()) return;
  // Free slots left in the queue, clamped at zero; only this many staged lines can be kept.
  const size_t room = kQueueCapacity - std::min(queue_.size(), kQueueCapacity);
  const std::wstring path = StagingFile(staging_path_);
  if (Utils::IsDirectory(path)) return;
  std::deque<Queued> collected;
  // With no room the file is not read, but if it exists it is still emptied below, losing its
  // lines.
  if (room != 0) {
    const File in = Open(path, "rb");
    // An open failure returns before the truncation below, so the file stays as it was.
    if (!in) return;
    std::string text;
    char buffer[8192];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) != 0;) text.append(buffer, n);
    for (size_t start = 0; start < text.size();) {
      // A last line with no newline ends at the end of the text instead of at npos.
      const size_t end = std::min(text.find('\n', start), text.size());
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!IsRecordLine(line)) continue;
      collected.push_back(Queued{std::move(line)});
      if (collected.size() > room) collected.pop_front();
    }
  } else if (!Utils::FileExists(path)) {
    return;
  }
  // Staged records are older than anything added since, so they go in front of the queue.
  queue_.insert(queue_.begin(), std::make_move_iterator(collected.begin()),
                std::make_move_iterator(collected.end()));
  // Opening for writing truncates the file, and the temporary handle closes it at once.
  Open(path, "wb");
}

void RecordStore::RequeueLocked(Batch& batch) {
  // Records added while the request was in flight may have filled the queue, so only the free room
  // is refilled.
  const size_t room = kQueueCapacity - std::min(queue_.size(), kQueueCapacity);
  const size_t keep = std::min(room, batch.size());
  // The newest records of the batch are kept: with 1000 queued, room is 24 and a 30-record batch 1
  // to 30 puts back 7 to 30.
  queue_.insert(queue_.begin(), std::make_move_iterator(batch.end() - keep),
                std::make_move_iterator(batch.end()));
}

// Records are already JSON objects, so joining their texts with commas inside brackets gives the
// array the upload body encodes.
RecordSender::Result RecordStore::SendRecords(Batch& batch, size_t begin, size_t end) const {
  using Result = RecordSender::Result;
  std::string json = "[";
  bool in_doubt = false;
  for (size_t i = begin; i < end; ++i) {
    if (i != begin) json += ',';
    json += batch[i].text;
    // One record sent earlier without an answer is enough to give the whole range the patient
    // limit.
    in_doubt = in_doubt || batch[i].in_doubt;
  }
  json += ']';
  std::string body;
  if (!BuildUploadBody(json, body)) return Result::kFailed;
  const Result result = sender_.Send(
      body, cookie_, in_doubt ? RecordSender::Limit::kPatient : RecordSender::Limit::kUsual);
  // Every record of an unanswered range is marked, so any later batch holding it is sent
  // patiently.
  if (result == Result::kInDoubt)
    for (size_t i = begin; i < end; ++i) batch[i].in_doubt = true;
  return result;
}

bool RecordStore::SendSplitting(Batch& batch, Batch& unsent) const {
  using Result = RecordSender::Result;
  // Ranges still to send, the next one at the back.
  std::vector<std::pair<size_t, size_t>> ranges{{0, batch.size()}};
  while (!ranges.empty()) {
    const auto [begin, end] = ranges.back();
    const Result result = SendRecords(batch, begin, end);
    // The current range stays on the stack, so it is returned to |unsent| below together with the
    // ranges not yet tried.
    if (result == Result::kFailed || result == Result::kInDoubt) break;
    ranges.pop_back();
    if (result == Result::kAccepted) continue;
    if (end - begin == 1) {
      Diagnostic(std::string("KavrinCollect SDK dropped a record the server refuses: ") +
                 batch[begin].text);
      continue;
    }
    // The first half gets the extra record when the length is odd: 5 records split into 3 and 2.
    const size_t middle = begin + (end - begin + 1) / 2;
    ranges.emplace_back(middle, end);
    // The first half is pushed last so it is sent next, keeping delivery in queue order.
    ranges.emplace_back(begin, middle);
  }
  // The stack's back holds the earliest records, so walking it in reverse moves them to |unsent|
  // oldest first.
  for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
    for (size_t i = range->first; i < range->second; ++i) unsent.push_back(std::move(batch[i]));
  return ranges.empty();
}

RecordStore::StepResult RecordStore::FlushStep() {
  // Held for the whole step, so two steps never send overlapping batches or requeue out of order.
  std::lock_guard<std::mutex> flush_guard(flush_lock_);
  Batch batch;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    LoadStagingLocked();
    const size_t count = std::min(queue_.size(), kBatchSize);
    // Returning here releases both locks through their guards.
    if (count == 0) return StepResult::kQueueEmpty;
    batch.assign(std::make_move_iterator(queue_.begin()),
                 std::make_move_iterator(queue_.begin() + count));
    queue_.erase(queue_.begin(), queue_.begin() + count);
  }
  Batch unsent;
  try {
    if (SendSplitting(batch, unsent)) return StepResult::kSent;
  } catch (const std::exception& error) {
    Diagnostic(std::string("Exception when flush failed: (") + error.what() + ") ");
    return StepResult::kFailed;
  }
  // The queue lock is taken again only after the request ended.
  std::lock_guard<std::mutex> guard(queue_lock_);
  RequeueLocked(unsent);
  return StepResult::kFailed;
}

bool RecordStore::Flush() {
  // A step that sends keeps the loop going; records added meanwhile are also flushed before it
  // returns true.
  for (;;) {
    switch (FlushStep()) {
      case StepResult::kQueueEmpty: return true;
      case StepResult::kFailed: return false;
      case StepResult::kSent: break;
    }
  }
}

void RecordStore::Persist() {
  // The flush lock is taken before the queue lock, the same order FlushStep uses.
  std::lock_guard<std::mutex> flush_guard(flush_lock_);
  std::lock_guard<std::mutex> guard(queue_lock_);
  // Staged lines are merged in before the file is rewritten; otherwise the rewrite would overwrite
  // them unread.
  LoadStagingLocked();
  if (staging_path_.empty()) return;
  const std::wstring path = StagingFile(staging_path_);
  if (Utils::IsDirectory(path)) return;
  const File out = Open(path, "wb");
  if (!out) return;
  // The queue is written but kept in memory, so later steps can still send these records.
  for (const auto& record : queue_) {
    std::fwrite(record.text.data(), 1, record.text.size(), out.get());
    std::fputc('\n', out.get());
  }
}

std::vector<std::string> RecordStore::Snapshot() const {
  std::lock_guard<std::mutex> guard(queue_lock_);
  std::vector<std::string> texts;
  texts.reserve(queue_.size());
  for (const auto& record : queue_) texts.push_back(record.text);
  return texts;
}

size_t RecordStore::size() const {
  std::lock_guard<std::mutex> guard(queue_lock_);
  return queue_.size();
}

}  // namespace usage_collect
