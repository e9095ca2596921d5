// Downloads one URL into one file over libcurl's easy interface, on the
// calling thread. Before the transfer it learns the final URL (after
// redirects) and the file's size with header-only requests; the transfer
// writes into "<destination>.part", resumes from whatever that file already
// holds, reports progress at most once per wall-clock second and renames the
// partial file to the destination when the transfer succeeds.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "download/download_cause.h"

namespace download_internal {
class FileDigester;
}

// Receives progress: (owner, average speed in bytes per second, always 0.0,
// percent 0..100 of the whole file).
using ProgressFunction = void (*)(void* owner, double speed, double unused, double percent);

class CurlClient {
 public:
  // Results of Start besides 0 (done) and positive libcurl codes.
  static constexpr int kPartFileError = -996;   // opening the partial file failed
  static constexpr int kNoHandle = -997;        // no libcurl handle could be created
  static constexpr int kNoUsableSize = -998;    // no size learned, or below kMinimumSize
  static constexpr int kBadSignature = -995;    // the package has no usable signature by our keys
  static constexpr double kMinimumSize = 1048576.0;

  enum class PathKind { kDestination, kPartial };

  // |on_size_failure| hears of every size query that fails (may be empty).
  CurlClient(const std::wstring& url, const std::wstring& path, void* owner,
             ProgressFunction progress, std::function<void(long status)> on_size_failure = {});
  // Leaves the partial file to its owner, who decides whether a later run
  // resumes it. The owner must have stopped (Stop) and waited for a transfer
  // running on another thread before it destroys the client.
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // Runs one attempt; blocks until it ends. 0 when the file is complete at
  // the destination path; a positive libcurl code (several option failures
  // OR-combined); or one of the negative codes above. The final URL and the
  // size are kept, so a later call after a failure skips the header requests
  // and resumes from the partial file.
  int Start();

  // Why the last Start failed (kNone after a success): the header request's
  // failure when no usable size came, else the transfer's, with the HTTP
  // status, the write error and the certificate check taken into account.
  DownloadCause cause() const { return cause_; }

  // Makes the running transfer (if any) end at its next progress call with
  // CURLE_ABORTED_BY_CALLBACK. Safe from any thread.
  void Stop() { stopped_ = true; }

  // Header-only request that follows redirects. Returns the open handle (the
  // caller reads from it and releases it with curl_easy_cleanup) or nullptr
  // when no handle could be created; |result| (may be null) receives the
  // request's libcurl result.
  static CURL* Head(const std::string& url, int* result = nullptr);
  // The handle's effective URL; empty when there is none.
  static std::string GetRealUrl(CURL* handle);
  // The size from a finished header request when its status is 200..399;
  // otherwise tells |on_failure| the status (0 when there is none) and
  // returns -1.0.
  static double GetDownloadFileLength(CURL* handle, const std::function<void(long status)>& on_failure = {});
  // Own header request (without following redirects); the size or -1.0,
  // with |on_failure| told as above.
  static double GetDownloadFileLength_Str(const std::string& url,
                                          const std::function<void(long status)>& on_failure = {});
  // Own header request; the final URL after redirects, or |url| itself.
  static std::string GetRealUrl_Str(const std::string& url);
  // libcurl's transfer-information function; |client| is the CurlClient.
  // Returns 1 to abort the transfer, 0 to continue.
  static int ProgressCallback(void* client, curl_off_t total_down, curl_off_t now_down,
                              curl_off_t total_up, curl_off_t now_up);

  // The destination path, or the partial-file path.
  std::wstring GetPath(PathKind kind = PathKind::kDestination) const;

  const std::string& realUrl() const { return realUrl_; }
  double totalLength() const { return totalLength_; }
  int64_t resumeOffset() const { return resumeOffset_; }
  // Validators the header request returned (empty when the server sent none).
  const std::string& etag() const { return etag_; }
  const std::string& lastModified() const { return lastModified_; }

  // Where the partial file lives (narrow path); "<destination>.part" unless set.
  void set_partial_path(const std::string& path) { partialPath_ = path; }
  // Sent as If-Range with every resumed request, so that a file changed on
  // the server since the partial bytes were written is sent whole (and the
  // partial file discarded) instead of being joined to them.
  void set_if_range(const std::string& value) { ifRange_ = value; }
  // Told about every byte written to the partial file; the client waits for
  // its digest before it renames the partial file.
  void set_digester(download_internal::FileDigester* digester) { digester_ = digester; }
  // Called by Start after the URL and size are known and before the
  // transfer; the owner may discard the partial file or set If-Range there.
  // A result other than 0 ends the attempt with that result.
  void set_on_resolved(std::function<int()> on_resolved) { onResolved_ = std::move(on_resolved); }

  // Makes the next Start fetch from |url| (another source of the same
  // package): its header requests are made again, the partial file stays.
  void set_url(const std::wstring& url) {
    url_ = url;
    realUrl_.clear();
    totalLength_ = -1.0;
  }

  // Reads ETag and Last-Modified from a finished header request.
  static void GetValidators(CURL* handle, std::string* etag, std::string* last_modified);

  // The URL as libcurl gets it: UTF-8, or the ANSI code page for "file:///".
  static std::string RequestUrl(const std::wstring& url);

 private:
  void Resolve(const std::string& request_url);
  DownloadCause CauseOf(int result) const;
  int Transfer(const std::string& part_path);
  int CheckPartialSize(const std::string& part_path);
  void DiscardPartial(const std::string& part_path);
  static size_t WritePart(char* data, size_t size, size_t count, void* client);

  std::wstring url_;
  const std::wstring path_;
  void* const owner_;
  CURL* handle_ = nullptr;
  const ProgressFunction progressFun_;
  const std::function<void(long status)> onSizeFailure_;
  double totalLength_ = -1.0;
  int64_t resumeOffset_ = -1;
  int64_t lastProgressTime_ = 0;
  std::atomic<bool> stopped_{false};
  std::string realUrl_;
  std::string etag_;
  std::string lastModified_;
  std::string partialPath_;
  std::string ifRange_;
  download_internal::FileDigester* digester_ = nullptr;
  std::function<int()> onResolved_;
  // What the header requests and the transfer learned about a failure.
  int headCode_ = 0;           // libcurl result of the last header request
  long headStatus_ = -1;       // its HTTP status (0: no answer); -1: none made
  long transferStatus_ = 0;    // HTTP status of the last transfer
  int writeErrno_ = 0;         // errno of the last failed write, open, close or move
  DownloadCause cause_ = DownloadCause::kNone;
  FILE* partFile_ = nullptr;  // open during a transfer
  int64_t written_ = 0;       // bytes in the partial file during a transfer
};

namespace download_internal {

// libcurl handles owned so that no early return leaks one.
struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Options every request of the installer shares (downloads, header requests
// and the analytics upload): certificate and host checks stay on, but a
// revocation server that cannot be reached does not fail the request; the
// proxy the system is set to use for |url| (on Windows the user's settings,
// including an automatic configuration script; elsewhere libcurl follows
// http_proxy, https_proxy and no_proxy by itself). OR of the option results.
int ApplyNetworkOptions(CURL* handle, const std::string& url);
// Options of a package transfer, shared by both curl downloaders: |url|,
// redirects followed up to kMaxRedirects, the body to |write| with |write_data|,
// progress to |progress| with |progress_data|, an error status as a failure, a
// minute to connect, a transfer that moves nothing for |stall_seconds| ended,
// large receive blocks, and the network options above. OR of the results.
int ApplyTransferOptions(CURL* handle, const std::string& url, curl_write_callback write,
                         void* write_data, curl_xferinfo_callback progress, void* progress_data,
                         long stall_seconds);
// The proxy the system's settings name for |url| ("host:port", a URL, or
// empty for a direct connection). Implemented by the platform backend.
std::string SystemProxyFor(const std::string& url);

// Upper bound on redirects for every request the downloaders make, so that a
// server that redirects forever ends the request with CURLE_TOO_MANY_REDIRECTS.
constexpr long kMaxRedirects = 20;
// libcurl's receive buffer for package transfers (its default is 16 KiB).
constexpr long kReceiveBufferBytes = 128 * 1024;
// Discards a response body.
size_t DiscardBody(char* data, size_t size, size_t count, void* unused);
// Wall-clock seconds since 1970.
int64_t WallSeconds();
// libcurl's text for a code (any int), as wide text.
std::wstring CurlErrorText(int code);
}  // namespace download_internal
