#include "download/mt_curl_downloader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "download/curl_client.h"
#include "download/file_ops.h"
#include "download/signature_source.h"
#include "download/mirror_sources.h"
#include "utils/debug_log.h"
#include "utils/md5.h"
#include "utils/path.h"
#include "utils/server_certificate.h"
#include "utils/text.h"

namespace {

using download_internal::CurlErrorText;

constexpr wchar_t kNoDigestReason[] = L"mtcurl获取url-md5失败";
constexpr wchar_t kDigestMismatchReason[] = L"mtcurl文件md5校验失败";
constexpr int kPartOpenFailed = -2;
constexpr int kToDownload = -1;
constexpr char kKind[] = "segmented";
constexpr size_t kNoSource = static_cast<size_t>(-1);

}  // namespace

DownloadPartNode::~DownloadPartNode() {
  if (partFile) std::fclose(partFile);
}

CMTCurlDownloader::CMTCurlDownloader(DownloadCallback callback, const std::wstring& url,
                                     const std::wstring& path, const DownloadOptions& options)
    : callback_(std::move(callback)),
      curlReady_(options.curl_ready),
      path_(path),
      url_(url),
      options_(options),
      store_(path, options.partial_folder) {
  sources_.push_back({CurlClient::RequestUrl(url)});
  for (const std::wstring& mirror : options.mirror_urls) sources_.push_back({CurlClient::RequestUrl(mirror)});
  Utils::DeleteFileAt(path);
  store_.KeepOnlyFor({kKind, CurlClient::RequestUrl(url), options.pinned_sha256});
}

CMTCurlDownloader::~CMTCurlDownloader() {
  stop_.Stop();
  partsEnded_.notify_all();
  { std::lock_guard<std::mutex> lock(scheduleMutex_); }  // a connection waiting for work sees |stop_.stopping()|
  scheduleChanged_.notify_all();
  worker_.Join();
  JoinAttemptThreads();
  clearParts();
  digester_.reset();
  if (store_.InDestinationFolder()) store_.DeleteAll();
}

void CMTCurlDownloader::Start() {
  worker_.Launch(L"ABDEF", [this] {
    // The previous attempt's threads have ended or are about to (its watcher
    // may be the thread that asked for this restart).
    JoinAttemptThreads();
    Start_Down(this);
  });
}

int64_t CMTCurlDownloader::DownloadedBytes() const {
  const int64_t partial = download_internal::FileSize(store_.SegmentPath(0)) >= 0 ? store_.PartialBytes() : -1;
  if (partial >= 0) return partial;
  return std::max<int64_t>(download_internal::FileSize(Utils::NarrowPath(path_)), 0);
}

void CMTCurlDownloader::Report(int32_t code, double value, const wchar_t* text, DownloadCause cause) {
  if (stop_.stopping() || !callback_) return;
  callback_(code, value, text, cause);
}

void CMTCurlDownloader::AddAttemptThread(std::thread thread) {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  attemptThreads_.push_back(std::move(thread));
}

void CMTCurlDownloader::JoinAttemptThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    threads.swap(attemptThreads_);
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

std::vector<std::pair<int64_t, int64_t>> CMTCurlDownloader::CutRanges(int64_t file_length) {
  int64_t count = std::clamp<int64_t>(file_length / kCutUnit, 1, kMaxParts);
  const int64_t size = file_length / count;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (int64_t i = 0; i < count; ++i) {
    const bool last = i == count - 1;
    ranges.emplace_back(i * size, last ? size + file_length % count : size);
  }
  return ranges;
}

void CMTCurlDownloader::clearParts() { parts_.clear(); }

void CMTCurlDownloader::DiscardPartialData() {
  clearParts();
  digester_.reset();
  store_.DeleteAll();
  recordWritten_ = false;
}

void CMTCurlDownloader::Start_Down(CMTCurlDownloader* self) {
  self->Report(DL_CODE_START, 1.0, L"");
  DEBUG_LOG(L"start download");

  Utils::DeleteFileAt(self->path_);
  self->store_.PrepareFolder();

  if (self->realUrl_.empty() || self->fileLength_ < kMinimumLength) {
    // The first source that describes a package defines it.
    bool found = false;
    for (size_t i = 0; i < self->sources_.size() && !found && !self->stop_.stopping(); ++i) {
      found = self->getRealDownloadUrl(self->sources_[i].requestUrl);
      if (found) self->firstSource_ = i;
      else self->sources_[i].state = Source::State::kFailed;
    }
    if (!found) {
      // The cause of the last source's failure.
      DEBUG_LOG(L"cause: %s", DownloadCauseText(self->headCause_));
      self->Report(DL_CODE_FAIL, 0.0, kLibCurlText, self->headCause_);
      return;
    }
    Source& first = self->sources_[self->firstSource_];
    first.state = Source::State::kUsable;
    first.finalUrl = self->realUrl_;
    first.ifRange = self->ifRange_;
  }
  // Every source gets another chance in a new attempt; one that leads to
  // another package does not.
  for (Source& source : self->sources_)
    if (source.state == Source::State::kFailed) source.state = Source::State::kUnknown;

  const int signature = self->PrepareSignature();
  if (signature == CurlClient::kBadSignature) {
    self->FailSignature(Utils::NarrowPath(self->path_));
    return;
  }
  if (signature != 0) {
    self->FinishFailed(signature, download_internal::CauseOfCurlCode(signature));
    return;
  }

  self->PrepareParts();
  // One connection below two cut units, else two; each finds its own work.
  const size_t connections = CutRanges(self->fileLength_).size();
  for (size_t i = 0; i < connections; ++i) {
    if (i > 0 && !self->stop_.Pause(100)) break;
    ++self->runningParts_;
    self->AddAttemptThread(std::thread([self, i] { downloadThreadFun(self, i); }));
  }
  self->AddAttemptThread(std::thread([self] { waitForFinishThreadFun(self); }));
}

// One node per piece; a part file left by an interrupted attempt, or by an
// earlier run of the same file, is resumed, as the record cut the file then.
// Without a record of the pieces that fits the file and the part files on
// disk, the package is cut afresh and the part files go. The digest thread
// starts over and reads what the part files already hold.
void CMTCurlDownloader::PrepareParts() {
  clearParts();
  digester_.reset();
  std::vector<download_internal::ResumeSegment> segments;
  const auto stored = store_.Load();
  if (stored && (stored->SameFile(record_) || stored->SamePackage(record_)) && UsableLayout(stored->segments)) {
    segments = stored->segments;
  } else {
    if (store_.PartialBytes() > 0) DEBUG_LOG(L"partial data discarded: no record of its pieces");
    store_.DeleteAll();
    int id = 0;
    for (const auto& [offset, size] : CutRanges(fileLength_)) segments.push_back({id++, offset, offset + size - 1});
  }
  std::vector<std::string> paths;
  std::vector<size_t> ids;
  std::vector<bool> used(download_internal::kMaxSegments, false);
  nextPartId_ = 0;
  for (const auto& segment : segments) {
    paths.push_back(store_.SegmentPath(segment.id));
    ids.push_back(static_cast<size_t>(segment.id));
    used[static_cast<size_t>(segment.id)] = true;
    nextPartId_ = std::max(nextPartId_, segment.id + 1);
  }
  // A piece made after the record was last written has no bytes to keep.
  for (int id = 0; id < download_internal::kMaxSegments; ++id)
    if (!used[static_cast<size_t>(id)]) std::remove(store_.SegmentPath(id).c_str());
  // The SHA-256 only for a pinned one: the package is compared once more
  // with its MD5 when it is started.
  digester_ = std::make_unique<download_internal::FileDigester>(paths, !options_.pinned_sha256.empty(), ids);
  // Kept part files are read once more for the signature.
  if (signatureUsable_) digester_->SetVerifier(download_internal::MakeVerifier(options_.publisher_keys, signatureText_));
  for (const auto& segment : segments) AddPart(segment, parts_.size());
  SaveLayout();
}

// The pieces tile the file in order, each file number once, and no part file
// holds more than its piece: anything else is not a record of ours.
bool CMTCurlDownloader::UsableLayout(const std::vector<download_internal::ResumeSegment>& segments) const {
  if (segments.empty() || segments.size() > static_cast<size_t>(download_internal::kMaxSegments)) return false;
  std::vector<bool> seen(download_internal::kMaxSegments, false);
  int64_t expected = 0;
  for (const auto& segment : segments) {
    if (segment.id < 0 || segment.id >= download_internal::kMaxSegments || seen[static_cast<size_t>(segment.id)])
      return false;
    if (segment.first != expected || segment.last < segment.first) return false;
    if (download_internal::FileSize(store_.SegmentPath(segment.id)) > segment.last - segment.first + 1) return false;
    seen[static_cast<size_t>(segment.id)] = true;
    expected = segment.last + 1;
  }
  return expected == fileLength_;
}

// A node for |segment| at |position| among the parts, with what its part file
// already holds; its part file is open when bytes are missing.
DownloadPartNode* CMTCurlDownloader::AddPart(const download_internal::ResumeSegment& segment, size_t position) {
  auto node = std::make_unique<DownloadPartNode>();
  node->index = static_cast<size_t>(segment.id);
  node->partPath = store_.SegmentPath(segment.id);
  node->digester = digester_.get();
  node->ifRange = ifRange_;
  const int64_t size = segment.last - segment.first + 1;
  const int64_t existing = std::clamp<int64_t>(download_internal::FileSize(node->partPath), 0, size);
  node->rangeStart = segment.first;
  node->nextPos = segment.first + existing;
  node->endPos = segment.last;
  node->received = existing;
  node->url = realUrl_;
  digester_->Advance(node->index, existing);
  if (node->endPos < node->nextPos) {
    node->result = 0;
    digester_->Complete(node->index);
  } else {
    node->result = kToDownload;
    node->partFile = std::fopen(node->partPath.c_str(), "ab+");
    if (!node->partFile) {
      node->writeErrno = errno;
      node->result = kPartOpenFailed;
    }
    // Every block goes to the disk at once, where the digest thread reads it.
    else std::setvbuf(node->partFile, nullptr, _IONBF, 0);
  }
  DownloadPartNode* raw = node.get();
  parts_.insert(parts_.begin() + static_cast<std::ptrdiff_t>(position), std::move(node));
  return raw;
}

// Writes the record with the pieces as they are now. Under scheduleMutex_
// while connections run.
void CMTCurlDownloader::SaveLayout() {
  download_internal::ResumeRecord current = record_;
  for (const auto& node : parts_)
    current.segments.push_back({static_cast<int>(node->index), node->rangeStart, node->endPos});
  if (!store_.Save(current)) DEBUG_LOG(L"resume record not written");
}

int CMTCurlDownloader::PrepareSignature() {
  if (options_.publisher_keys.empty()) return 0;
  if (signatureUrl_ != realUrl_) {
    std::string text;
    const int code = download_internal::FetchSignature(realUrl_, &text);
    if (code != 0) return code;
    signatureUrl_ = realUrl_;
    signatureUsable_ =
        download_internal::MakeVerifier(options_.publisher_keys, text)->early_verdict() == download_signature::Verdict::kValid;
    signatureText_ = signatureUsable_ ? text : std::string();
  }
  return signatureUsable_ ? 0 : CurlClient::kBadSignature;
}

// No package is worth having without its signature: nothing is kept and
// nothing is retried.
void CMTCurlDownloader::FailSignature(const std::string& destination) {
  std::remove(destination.c_str());
  DiscardPartialData();
  realUrl_.clear();
  Report(DL_CODE_REASON, 0.0, kMtSignatureFailReason);
  Report(DL_CODE_FAIL, static_cast<double>(CurlClient::kBadSignature), kLibCurlText, DownloadCause::kSignature);
}

bool CMTCurlDownloader::getRealDownloadUrl(const std::string& request_url) {
  realUrl_.clear();
  expectedMd5_.clear();
  fileLength_ = 0;
  headCause_ = DownloadCause::kUnknown;
  if (!curlReady_) return false;

  int head_code = 0;
  download_internal::CurlHandle handle(CurlClient::Head(request_url, &head_code));
  if (!handle) return false;
  long status = 0;
  const std::string effective = CurlClient::GetRealUrl(handle.get());
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  // The owner learns why no size came, as from the single-stream downloader
  // (0: the request itself failed).
  if ((status < 200 || status > 399) && options_.on_size_failure) options_.on_size_failure(status);
  // A server that answered says why; without an answer the request's own
  // failure (a refused certificate, no route) does.
  if (status >= 400)
    headCause_ = download_internal::CauseOfHttpStatus(status);
  else if (head_code != 0)
    headCause_ = download_internal::CauseOfCurlCode(head_code);
  else
    headCause_ = status == 0 ? DownloadCause::kNoConnection : DownloadCause::kDamaged;  // no usable size
  if (status == 0) return false;
  if (!effective.empty()) {
    realUrl_ = effective;
    DEBUG_LOG(L"Download File real url %s", Utils::ToWide(realUrl_, Utils::kCodePageUtf8));
    expectedMd5_ = Utils::UrlMd5(realUrl_);
  }
  if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && status >= 200 &&
      status <= 399) {
    fileLength_ = std::max<int64_t>(length, 0);
    DEBUG_LOG(L"Download File Length %lld", static_cast<long long>(fileLength_));
  }
  // The record names the configured URL whichever source answered.
  download_internal::ResumeRecord current{kKind, CurlClient::RequestUrl(url_), options_.pinned_sha256, realUrl_,
                                          fileLength_};
  CurlClient::GetValidators(handle.get(), &current.etag, &current.last_modified);
  const bool usable = !realUrl_.empty() && fileLength_ >= kMinimumLength;
  if (usable) KeepOrDiscardParts(current);
  return usable;
}

// Part files are kept only when the record says they belong to the file the
// server now describes: across runs a validator ties them to it, within this
// run the first header request does.
void CMTCurlDownloader::KeepOrDiscardParts(const download_internal::ResumeRecord& current) {
  const auto stored = store_.Load();
  // Bytes of the same package by its digest belong to it whichever source
  // (the configured URL or a mirror) described it then.
  const bool trusted = stored && ((stored->SameFile(current) && (recordWritten_ || current.HasValidator())) ||
                                  stored->SamePackage(current));
  if (!trusted) {
    if (store_.PartialBytes() > 0) DEBUG_LOG(L"partial data discarded: another file");
    DiscardPartialData();
    store_.Save(current);
  }
  record_ = current;
  recordWritten_ = true;
  ifRange_ = current.IfRange();
}

void CMTCurlDownloader::PartEnded() {
  {
    std::lock_guard<std::mutex> lock(stop_.mutex());
    --runningParts_;
  }
  partsEnded_.notify_all();
}

// One connection: its own easy handle (so its connection is reused from
// piece to piece), working through pieces until none is left to take.
void CMTCurlDownloader::downloadThreadFun(CMTCurlDownloader* self, size_t connection) {
  download_internal::CurlHandle handle(curl_easy_init());
  size_t source = self->FirstSource(connection);
  while (DownloadPartNode* node = self->NextPart()) {
    const int code = handle ? downloadPart(self, node, handle.get(), &source) : CURLE_FAILED_INIT;
    if (!handle) node->result = code;
    self->PartReleased(node);
    if (code != 0) break;
  }
  self->PartEnded();
}

// Fetches one piece from |*source| within its budget, going on from the next
// source when that one fails; its last result.
int CMTCurlDownloader::downloadPart(CMTCurlDownloader* self, DownloadPartNode* node, CURL* handle, size_t* source) {
  node->handle = handle;
  const auto use = [&](size_t index) {
    std::lock_guard<std::mutex> lock(self->scheduleMutex_);
    node->url = self->sources_[index].finalUrl;
    node->ifRange = self->sources_[index].ifRange;
  };
  use(*source);
  int budget = kRangeBudget;
  int code = downloadExe(self, node);
  while (code != 0 && !self->stop_.stopping() && !node->stale) {
    const bool exhausted = budget <= 0;
    if (exhausted || download_internal::SourceFailed(code)) {
      const size_t next = self->NextSource(*source);
      if (next != kNoSource) {
        {
          std::lock_guard<std::mutex> lock(self->scheduleMutex_);
          self->sources_[*source].state = Source::State::kFailed;
        }
        DEBUG_LOG(L"source %d failed with %d; piece %d goes on from source %d", static_cast<int>(*source), code,
                  static_cast<int>(node->index), static_cast<int>(next));
        *source = next;
        use(next);
        budget = kRangeBudget;
        code = downloadExe(self, node);
        continue;
      }
      if (exhausted) break;
    }
    // The first failure of a piece is tried again almost at once (a cut
    // connection is mostly mended by a new one, and a source that died is
    // then refused and left at once); later ones wait longer.
    const bool first_failure = budget == kRangeBudget;
    budget -= code == CURLE_PARTIAL_FILE ? 1 : 2;
    DEBUG_LOG(L"CurlDownLoader Code=%d", code);
    if (!self->stop_.Pause(first_failure ? 50 : 400)) break;
    code = downloadExe(self, node);
  }
  if (node->partFile) {
    std::fclose(node->partFile);
    node->partFile = nullptr;
  }
  node->handle = nullptr;
  return code;
}

// The next piece for a connection: one nobody works on, else the back half
// of the other connection's piece. Waits while the other connection has a
// piece it has not asked for yet, so how much is left there means something
// (and the two first requests keep their stagger). nullptr when there is
// nothing worth taking, or a piece has failed and the attempt with it.
DownloadPartNode* CMTCurlDownloader::NextPart() {
  std::unique_lock<std::mutex> lock(scheduleMutex_);
  for (;;) {
    if (stop_.stopping()) return nullptr;
    DownloadPartNode* pending = nullptr;
    DownloadPartNode* victim = nullptr;
    int64_t victim_left = 0;
    bool failed = false, unstarted = false;
    for (const auto& node : parts_) {
      if (node->owned) {
        if (!node->started) {
          unstarted = true;
          continue;
        }
        std::lock_guard<std::mutex> node_lock(node->mutex);
        const int64_t left = node->endPos - node->nextPos + 1;
        if (left > victim_left) {
          victim = node.get();
          victim_left = left;
        }
      } else if (node->result == kToDownload) {
        if (!pending) pending = node.get();
      } else if (node->result != 0) {
        failed = true;
      }
    }
    if (failed) return nullptr;
    if (pending) {
      pending->owned = true;
      return pending;
    }
    if (unstarted) {
      scheduleChanged_.wait(lock);
      continue;
    }
    if (!victim || victim_left < 2 * kMinPiece || nextPartId_ >= download_internal::kMaxSegments) return nullptr;
    return StealBackHalf(victim);
  }
}

// Cuts |victim| at the middle of what it still has to fetch and makes the
// back half a new piece, owned by the caller. The victim's connection stops
// at its new end by itself. The record names the new piece before it gets a
// byte. Under scheduleMutex_.
DownloadPartNode* CMTCurlDownloader::StealBackHalf(DownloadPartNode* victim) {
  download_internal::ResumeSegment segment{nextPartId_, 0, 0};
  {
    std::lock_guard<std::mutex> node_lock(victim->mutex);
    const int64_t left = victim->endPos - victim->nextPos + 1;
    if (left < 2 * kMinPiece) return nullptr;
    segment.first = victim->nextPos + left / 2;
    segment.last = victim->endPos;
    victim->endPos = segment.first - 1;
  }
  ++nextPartId_;
  size_t position = 0;
  while (position < parts_.size() && parts_[position].get() != victim) ++position;
  std::remove(store_.SegmentPath(segment.id).c_str());
  digester_->Insert(victim->index, static_cast<size_t>(segment.id), store_.SegmentPath(segment.id));
  DownloadPartNode* node = AddPart(segment, position + 1);
  node->owned = true;
  SaveLayout();
  DEBUG_LOG(L"piece %d takes bytes %lld-%lld from piece %d", segment.id, static_cast<long long>(segment.first),
            static_cast<long long>(segment.last), static_cast<int>(victim->index));
  return node;
}

// The source a connection starts on: the one that described the package for
// the first connection, the next one leading to the same package for the
// second, so that two servers share the work.
size_t CMTCurlDownloader::FirstSource(size_t connection) {
  if (connection == 0) return firstSource_;
  const size_t next = NextSource(firstSource_);
  return next == kNoSource ? firstSource_ : next;
}

// The next source after |from| (in order, wrapping) that leads to the
// package and has not failed; kNoSource when there is none.
size_t CMTCurlDownloader::NextSource(size_t from) {
  const size_t count = sources_.size();
  for (size_t step = 1; step < count && !stop_.stopping(); ++step) {
    const size_t index = (from + step) % count;
    if (SourceUsable(index)) return index;
  }
  return kNoSource;
}

// Asks a source not asked yet whether it has the package: the MD5 of the
// final URL and the size must be those the first source named.
bool CMTCurlDownloader::SourceUsable(size_t index) {
  std::string request_url;
  {
    std::lock_guard<std::mutex> lock(scheduleMutex_);
    if (sources_[index].state != Source::State::kUnknown) return sources_[index].state == Source::State::kUsable;
    request_url = sources_[index].requestUrl;
  }
  // Without a digest in the final URL nothing ties another server's bytes
  // to the package.
  const auto answer = expectedMd5_.size() == 32
                          ? download_internal::ProbeSource(request_url, expectedMd5_, fileLength_, kMinimumLength)
                          : std::nullopt;
  std::lock_guard<std::mutex> lock(scheduleMutex_);
  Source& source = sources_[index];
  if (!answer) {
    source.state = expectedMd5_.size() == 32 ? Source::State::kFailed : Source::State::kOtherPackage;
    return false;
  }
  download_internal::ResumeRecord validators;
  validators.etag = answer->etag;
  validators.last_modified = answer->last_modified;
  source.finalUrl = answer->final_url;
  source.ifRange = validators.IfRange();
  source.state = Source::State::kUsable;
  return true;
}

void CMTCurlDownloader::PartReleased(DownloadPartNode* node) {
  {
    std::lock_guard<std::mutex> lock(scheduleMutex_);
    node->owned = false;
  }
  scheduleChanged_.notify_all();
}

int CMTCurlDownloader::downloadExe(CMTCurlDownloader* self, DownloadPartNode* node) {
  int64_t next_pos, end_pos;
  {
    std::lock_guard<std::mutex> lock(node->mutex);
    next_pos = node->nextPos;
    end_pos = node->endPos;
  }
  // A range filled by an earlier attempt, or cut short by the other
  // connection since, needs no further request.
  if (next_pos > end_pos) {
    if (node->partFile) {
      std::fclose(node->partFile);
      node->partFile = nullptr;
    }
    node->result = 0;
    node->digester->Complete(node->index);
    return 0;
  }
  const std::string range = std::to_string(next_pos) + "-" + std::to_string(end_pos);
  node->attemptStart = next_pos;
  node->bodyChecked = false;

  // The package must arrive as the server's bytes: no content encoding. A
  // resumed range names the file its bytes came from.
  download_internal::CurlHeaderList headers(curl_slist_append(nullptr, "Accept-Encoding: identity"));
  if (next_pos > node->rangeStart && !node->ifRange.empty())
    curl_slist_append(headers.get(), ("If-Range: " + node->ifRange).c_str());

  CURL* handle = node->handle;
  int code = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  code |= curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  code |= curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
  code |= download_internal::ApplyTransferOptions(handle, node->url, &CMTCurlDownloader::writePartFun,
                                                  node, &CMTCurlDownloader::progressFun, self, 5L);
  if (code != 0) {
    curl_easy_reset(handle);
    return code;
  }

  node->writeErrno = 0;
  if (!node->started) {
    {
      std::lock_guard<std::mutex> lock(self->scheduleMutex_);
      node->started = true;
    }
    self->scheduleChanged_.notify_all();
  }
  code = Utils::CertificateResult(curl_easy_perform(handle));
  if (code != 0)
    DEBUG_LOG(L"error:%d:%s", code, CurlErrorText(code));
  else
    DEBUG_LOG(L"curl_easy_cleanup");
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  node->cause = code == CURLE_HTTP_RETURNED_ERROR && status > 0 ? download_internal::CauseOfHttpStatus(status)
                                                                : download_internal::CauseOfCurlCode(code);
  curl_easy_reset(handle);

  // Close the part file after every attempt and count what is really on
  // disk: a full disk may only show now.
  if (node->partFile && std::fclose(node->partFile) != 0 && code == 0) {
    node->writeErrno = errno;
    code = CURLE_WRITE_ERROR;
  }
  node->partFile = nullptr;
  const int64_t on_disk = std::max<int64_t>(download_internal::FileSize(node->partPath), 0);
  bool complete;
  {
    std::lock_guard<std::mutex> lock(node->mutex);
    node->received = on_disk;
    node->nextPos = node->rangeStart + on_disk;
    complete = node->nextPos > node->endPos;
  }
  // Every byte of the range on disk completes it, also when the transfer
  // was cut off with a write error at its end (a server that sent more, or
  // a range the other connection took the back of). A transfer that ended
  // cleanly short of its range (a size that lied) is not complete.
  if (complete) code = 0;
  else if (code == 0) code = CURLE_PARTIAL_FILE;
  if (code != 0 && !node->stale) {
    node->partFile = std::fopen(node->partPath.c_str(), "ab+");
    if (node->partFile) std::setvbuf(node->partFile, nullptr, _IONBF, 0);
  }
  if (complete) node->digester->Complete(node->index);
  node->result = code;
  return code;
}

size_t CMTCurlDownloader::writePartFun(char* data, size_t size, size_t count, void* raw) {
  DownloadPartNode* node = static_cast<DownloadPartNode*>(raw);
  if (!node || !node->partFile) return 0;
  if (!node->bodyChecked) {
    node->bodyChecked = true;
    // A server that ignores the range answers 200 with the whole file; its
    // first bytes belong at offset 0, not where this range starts.
    long status = 0;
    curl_easy_getinfo(node->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200 && node->attemptStart > 0) {
      // After bytes of this range were kept, that answer also means the
      // file may have changed: those bytes are not to be trusted.
      if (node->attemptStart > node->rangeStart) node->stale = true;
      return 0;
    }
  }
  std::lock_guard<std::mutex> lock(node->mutex);
  const int64_t remaining = node->endPos - node->nextPos + 1;
  if (remaining <= 0) return 0;
  const size_t wanted = std::min<size_t>(size * count, static_cast<size_t>(remaining));
  const size_t written = std::fwrite(data, 1, wanted, node->partFile);
  if (written < wanted) node->writeErrno = errno;
  node->nextPos += static_cast<int64_t>(written);
  node->received += static_cast<int64_t>(written);
  node->digester->Append(node->index, node->nextPos - node->rangeStart, data, written);
  return written;
}

int CMTCurlDownloader::progressFun(void* raw, curl_off_t total_down, curl_off_t now_down,
                                   curl_off_t total_up, curl_off_t now_up) {
  CMTCurlDownloader* self = static_cast<CMTCurlDownloader*>(raw);
  if (self->stop_.stopping()) return 1;  // only when the downloader is being destroyed
  std::lock_guard<std::mutex> lock(self->progressMutex_);
  const int64_t now = download_internal::WallSeconds();
  if (now < self->lastProgressTime_ + 1) return 0;
  self->lastProgressTime_ = now;

  double percent = 0.0;
  bool any_part;
  {
    std::lock_guard<std::mutex> schedule_lock(self->scheduleMutex_);
    any_part = !self->parts_.empty();
    if (self->fileLength_ >= kMinimumLength) {
      for (const auto& node : self->parts_) {
        const int64_t received = node->received;
        if (received > 0) percent += static_cast<double>(received) * 100.0 / self->fileLength_;
      }
    }
  }
  if (any_part && percent > 100.0) return 0;
  if (percent - self->lastPercent_ < 1.0) return 0;
  self->lastPercent_ = percent;
  self->Report(DL_CODE_PROGRESS, percent / 100.0, L"");
  return 0;
}

void CMTCurlDownloader::waitForFinishThreadFun(CMTCurlDownloader* self) {
  {
    // Woken by the last range thread as it ends; no polling.
    std::unique_lock<std::mutex> lock(self->stop_.mutex());
    self->partsEnded_.wait(lock, [self] { return self->runningParts_ == 0 || self->stop_.stopping(); });
  }
  if (self->stop_.stopping()) return;

  // The cause is a piece that failed; a piece nobody got to says less.
  int failure = 0;
  DownloadCause cause = DownloadCause::kNone;
  for (const auto& node : self->parts_) {
    if (node->result != 0 && (failure == 0 || failure == kToDownload)) {
      failure = node->result;
      cause = self->PartCause(*node, failure);
    }
  }
  if (failure != 0) {
    self->FinishFailed(failure, cause);
    return;
  }

  const std::string destination = Utils::NarrowPath(self->path_);
  {
    std::lock_guard<std::mutex> lock(self->progressMutex_);
    self->lastPercent_ = 0.0;
  }
  download_internal::PackageDigests digests;
  if (!self->JoinParts(destination, &digests)) {
    const DownloadCause cause = download_internal::CauseOfWriteError(errno, Utils::FolderPart(self->path_));
    // The parts cannot be trusted any more: the next attempt starts afresh.
    self->DiscardPartialData();
    self->FinishFailed(kPartOpenFailed, cause);
    return;
  }
  self->CheckDigest(destination, digests);
}

// Why a range failed for good: its write error, the status the server
// answered, or libcurl's result.
DownloadCause CMTCurlDownloader::PartCause(const DownloadPartNode& node, int code) const {
  if (code == kPartOpenFailed || (code == CURLE_WRITE_ERROR && node.writeErrno != 0))
    return download_internal::CauseOfWriteError(node.writeErrno, Utils::FolderPart(Utils::ToWide(node.partPath, Utils::kCodePageAnsi)));
  // A write refused on purpose: the server sent what was not asked for.
  if (code == CURLE_WRITE_ERROR) return DownloadCause::kServerError;
  return node.cause != DownloadCause::kNone ? node.cause : download_internal::CauseOfCurlCode(code);
}

void CMTCurlDownloader::FinishFailed(int failure, DownloadCause cause) {
  DEBUG_LOG(L"cause: %s", DownloadCauseText(cause));
  bool stale = false;
  for (const auto& node : parts_) stale = stale || node->stale;
  clearParts();
  digester_.reset();
  // Parts that are useless (the file changed, a full disk) go at once.
  // A final failure also takes every part out of the destination's folder,
  // and a record of no bytes at all is of no use.
  const bool final_failure = retried_;
  if (stale || !download_internal::WorthResuming(failure) ||
      (final_failure && (store_.InDestinationFolder() || store_.PartialBytes() == 0))) {
    DiscardPartialData();
    realUrl_.clear();  // ask the server again what the file is
  }
  if (!retried_) {
    retried_ = true;
    Report(DL_CODE_RETRY, static_cast<double>(failure), kLibCurlText, cause);
  } else {
    lastPercent_ = 0.0;
    Report(DL_CODE_FAIL, static_cast<double>(failure), kLibCurlText, cause);
  }
}

// Appends the other pieces, in the order of their bytes, to the first one's
// part file and moves that to the destination, while the
// digest thread finishes; |digests| receives its result. False when a part
// cannot be appended or the result is not fileLength_ bytes long; the
// destination is then absent.
bool CMTCurlDownloader::JoinParts(const std::string& destination, download_internal::PackageDigests* digests) {
  if (parts_.empty()) return false;
  const std::string first_path = parts_[0]->partPath;
  bool ok = true;
  for (size_t i = 1; i < parts_.size() && ok; ++i) {
    const std::string& part_path = parts_[i]->partPath;
    ok = download_internal::AppendFile(first_path, part_path);
    DEBUG_LOG(L"partPath::%s", Utils::ToWide(part_path, Utils::kCodePageAnsi));
  }
  // The digest thread read the first part only up to its range's end, so the bytes
  // appended behind it do not disturb it; it has let go of every part once
  // it is finished, which Windows needs before it deletes or renames them.
  *digests = digester_ ? digester_->Finish() : download_internal::PackageDigests{};
  ok = ok && download_internal::FileSize(first_path) == fileLength_;
  for (size_t i = 1; i < parts_.size(); ++i) std::remove(parts_[i]->partPath.c_str());
  ok = ok && download_internal::MoveReplacing(first_path, destination);
  return ok;
}

void CMTCurlDownloader::CheckDigest(const std::string& destination, const download_internal::PackageDigests& digests) {
  const download_internal::DigestJudgement judgement =
      download_internal::JudgeDigests(digests, options_.pinned_sha256, kMtSha256MismatchReason, expectedMd5_,
                                      kDigestMismatchReason, destination, !options_.publisher_keys.empty());
  if (judgement.bad_signature) {
    FailSignature(destination);
    return;
  }
  const wchar_t* mismatch = judgement.mismatch;
  const DownloadCause cause = judgement.cause;
  if (mismatch) {
    Report(DL_CODE_REASON, 0.0, mismatch);
    std::remove(destination.c_str());
    DiscardPartialData();
    if (!retried_) {
      retried_ = true;
      DEBUG_LOG(L"finish recv, md5 chaek failed retry once.");
      Report(DL_CODE_RETRY, 0.0, kLibCurlText, cause);
    } else {
      DEBUG_LOG(L"finish recv, md5 chaek failed and retry failed.");
      Report(DL_CODE_FAIL, 0.0, kLibCurlText, cause);
    }
    return;
  }
  if (expectedMd5_.size() != 32) Report(DL_CODE_REASON, 0.0, kNoDigestReason);
  DEBUG_LOG(L"finish recv");
  DiscardPartialData();  // the record; the parts became the package
  checkedMd5_ = digests.md5;
  Report(DL_CODE_SUCCESS, 0.0, kLibCurlText);
}
