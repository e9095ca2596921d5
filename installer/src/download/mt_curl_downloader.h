// The segmented downloader: one header request for the final URL and the
// size, then the package cut into pieces fetched over at most two
// connections into part files ("<name>_0", "<name>_1", ... in the partial
// folder, by default beside the destination), each piece retried on its own
// within a budget, then the parts joined into the destination and checked
// against the MD5 digest the final URL carries (and a pinned SHA-256 when one
// is given). The digests are taken while the parts are written, on a thread
// of their own; part files survive the process and are resumed by a later run
// as resume_store.h describes.
//
// A package of 20 MiB or more starts as two halves, one per connection, the
// second request 100 ms after the first. A connection that has finished its
// piece while the other still has at least two kMinPiece to fetch takes over
// the back half of what remains there (again and again), so a fast
// connection never idles while a slow one crawls. The record of the pieces
// is rewritten before a new piece gets a byte, so a run ended at any moment
// leaves part files that a later run resumes piece by piece.
//
// Sources: the configured URL, then the mirrors of the options. The first one
// whose header request describes the package defines it (final URL, MD5,
// size); the second connection starts on the next source that leads to the
// same package, so two servers may share the work. A connection whose source
// fails (no connection, an error status, cuts its budget does not mend)
// goes on with the same piece from the next source; the piece fails only
// when every source has.
//
// Threads of one attempt: the preparing worker, one thread per connection
// and one watcher that waits for the connections and sends the final code.
// All of them belong to the downloader: destroying it stops running
// transfers and waits for every thread, and no code is reported once
// destruction has begun.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/downloader.h"
#include "download/file_digester.h"
#include "download/resume_store.h"
#include "download/worker_slot.h"

// One byte range and its part file. Offsets are absolute positions in the
// whole file, 64-bit so that packages of 2 GiB and more are cut right.
struct DownloadPartNode {
  DownloadPartNode() = default;
  ~DownloadPartNode();  // closes the part file
  DownloadPartNode(const DownloadPartNode&) = delete;
  DownloadPartNode& operator=(const DownloadPartNode&) = delete;

  FILE* partFile = nullptr;
  int64_t nextPos = 0;   // next byte to receive
  int64_t endPos = -1;   // last byte of the range (inclusive)
  CURL* handle = nullptr;  // the connection's, while one works on the piece
  std::string url;
  std::string partPath;
  // 0 complete; -1 to download; -2 the part file could not be opened (or the
  // parts could not be joined); otherwise the CURLcode of the last attempt.
  int result = -1;
  // Why the last attempt failed (kNone when it did not).
  DownloadCause cause = DownloadCause::kNone;
  int writeErrno = 0;   // errno of the last failed write, open or close of the part file
  std::atomic<int64_t> received{0};  // bytes of this range on disk

  // Where the current attempt's request started, and whether its first body
  // block has been looked at (a range answered with status 200 is refused).
  int64_t attemptStart = 0;
  bool bodyChecked = false;
  int64_t rangeStart = 0;  // first byte of the range
  // The part file held bytes of the range and the server answered a request
  // for the rest with the whole file: the file changed (If-Range) or the
  // server ignores ranges. The part files are not to be joined to anything.
  bool stale = false;
  std::string ifRange;  // validator sent with a resumed request
  size_t index = 0;     // the part file's number, and the piece's name for the digest
  download_internal::FileDigester* digester = nullptr;

  // Scheduling, under the downloader's scheduleMutex_: a connection works on
  // the piece, and has sent its first request for it.
  bool owned = false;
  bool started = false;
  // endPos and nextPos against a connection that cuts the piece short; the
  // write callback holds it while it writes. Changing endPos takes both
  // this and scheduleMutex_, so either one suffices to read it.
  std::mutex mutex;
};

class CMTCurlDownloader : public CDownloader {
 public:
  // Deletes the destination file, and part files of an earlier run unless
  // they were made for the same URL and pinned digest.
  CMTCurlDownloader(DownloadCallback callback, const std::wstring& url, const std::wstring& path,
                    const DownloadOptions& options = {});
  // Stops running transfers and waits for every thread. Part files in a
  // partial folder of their own stay for a later run; beside the destination
  // they are deleted.
  ~CMTCurlDownloader() override;

  void Start() override;
  int64_t DownloadedBytes() const override;

  static constexpr int64_t kCutUnit = 10485760;  // 10 MiB
  static constexpr int kMaxParts = 2;
  static constexpr int64_t kMinimumLength = 256;
  static constexpr int kRangeBudget = 12;
  // A piece is cut in two only when both halves are at least this long.
  static constexpr int64_t kMinPiece = 1048576;

  // The ranges (offset, size) a file of |file_length| bytes is cut into.
  static std::vector<std::pair<int64_t, int64_t>> CutRanges(int64_t file_length);

 private:
  static void Start_Down(CMTCurlDownloader* self);
  bool getRealDownloadUrl(const std::string& request_url);
  void KeepOrDiscardParts(const download_internal::ResumeRecord& current);
  void PrepareParts();
  // Fetches the signature of realUrl_ once; 0, CurlClient::kBadSignature or
  // a libcurl code.
  int PrepareSignature();
  void FailSignature(const std::string& destination);
  bool UsableLayout(const std::vector<download_internal::ResumeSegment>& segments) const;
  DownloadPartNode* AddPart(const download_internal::ResumeSegment& segment, size_t position);
  void SaveLayout();
  void DiscardPartialData();
  static void downloadThreadFun(CMTCurlDownloader* self, size_t connection);
  static int downloadPart(CMTCurlDownloader* self, DownloadPartNode* node, CURL* handle, size_t* source);
  size_t FirstSource(size_t connection);
  size_t NextSource(size_t from);
  bool SourceUsable(size_t index);
  static int downloadExe(CMTCurlDownloader* self, DownloadPartNode* node);
  DownloadPartNode* NextPart();
  DownloadPartNode* StealBackHalf(DownloadPartNode* victim);
  void PartReleased(DownloadPartNode* node);
  static size_t writePartFun(char* data, size_t size, size_t count, void* node);
  static int progressFun(void* self, curl_off_t total_down, curl_off_t now_down,
                         curl_off_t total_up, curl_off_t now_up);
  static void waitForFinishThreadFun(CMTCurlDownloader* self);
  bool JoinParts(const std::string& destination, download_internal::PackageDigests* digests);
  void FinishFailed(int failure, DownloadCause cause);
  DownloadCause PartCause(const DownloadPartNode& node, int code) const;
  void CheckDigest(const std::string& destination, const download_internal::PackageDigests& digests);
  void clearParts();
  void PartEnded();

  void Report(int32_t code, double value, const wchar_t* text, DownloadCause cause = DownloadCause::kNone);
  void AddAttemptThread(std::thread thread);
  void JoinAttemptThreads();

  // In the order of their bytes. The vector changes only under
  // scheduleMutex_ while connections run; the nodes stay where they are.
  std::vector<std::unique_ptr<DownloadPartNode>> parts_;
  std::mutex scheduleMutex_;
  std::condition_variable scheduleChanged_;  // a piece started or was let go
  int nextPartId_ = 0;                       // under scheduleMutex_
  download_internal::ResumeRecord record_;   // of the file being fetched

  struct Source {
    enum class State { kUnknown, kUsable, kOtherPackage, kFailed };
    std::string requestUrl;
    std::string finalUrl;
    std::string ifRange;
    State state = State::kUnknown;
  };
  std::vector<Source> sources_;  // under scheduleMutex_ once connections run
  size_t firstSource_ = 0;       // the one that described the package
  const DownloadCallback callback_;
  const bool curlReady_;
  const std::wstring path_;
  const std::wstring url_;
  const DownloadOptions options_;
  const download_internal::ResumeStore store_;
  std::unique_ptr<download_internal::FileDigester> digester_;  // of the current attempt's parts
  std::string realUrl_;
  int64_t fileLength_ = 0;
  std::string expectedMd5_;
  std::string signatureUrl_;   // the URL whose signature was fetched
  std::string signatureText_;  // usable: made by one of our keys, its comment holds
  bool signatureUsable_ = false;
  std::string ifRange_;
  DownloadCause headCause_ = DownloadCause::kNone;  // why the last header request gave nothing usable
  bool recordWritten_ = false;  // by this downloader, for the file the header request described
  double lastPercent_ = 0.0;
  std::atomic<int> runningParts_{0};
  std::condition_variable partsEnded_;  // under stop_.mutex(): runningParts_ reached 0
  int64_t lastProgressTime_ = 0;
  bool retried_ = false;

  std::mutex progressMutex_;
  download_internal::StopSignal stop_;
  std::mutex threadsMutex_;
  std::vector<std::thread> attemptThreads_;  // range threads and watchers
  download_internal::WorkerSlot worker_;
};
