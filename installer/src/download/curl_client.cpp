#include "download/curl_client.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "download/file_digester.h"
#include "download/file_ops.h"
#include "utils/debug_log.h"
#include "utils/path.h"
#include "utils/server_certificate.h"
#include "utils/text.h"

namespace download_internal {

size_t DiscardBody(char* data, size_t size, size_t count, void* unused) { return size * count; }

int64_t WallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::wstring CurlErrorText(int code) {
  return Utils::ToWide(curl_easy_strerror(static_cast<CURLcode>(code)), Utils::kCodePageAnsi);
}

int ApplyNetworkOptions(CURL* handle, const std::string& url) {
  int code = curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  code |= Utils::CheckServerCertificates(handle);
  const std::string proxy = SystemProxyFor(url);
  if (!proxy.empty()) code |= curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  return code;
}

int ApplyTransferOptions(CURL* handle, const std::string& url, curl_write_callback write,
                         void* write_data, curl_xferinfo_callback progress, void* progress_data,
                         long stall_seconds) {
  int code = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  code |= curl_easy_setopt(handle, CURLOPT_TIMEOUT, 0L);
  // A server that redirects forever, or a connection that stalls, would
  // otherwise hold the download without an end.
  code |= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  code |= curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  code |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
  code |= curl_easy_setopt(handle, CURLOPT_WRITEDATA, write_data);
  code |= curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  code |= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
  code |= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, progress_data);
  code |= curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  code |= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 60L);
  code |= curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  code |= curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  // Few large blocks: fewer receives, writes and digest hand-overs.
  code |= curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  code |= ApplyNetworkOptions(handle, url);
  return code;
}

}  // namespace download_internal

namespace {

using download_internal::CurlErrorText;

void ReportSizeFailure(const std::function<void(long status)>& on_failure, long status) {
  if (on_failure) on_failure(status);
}

bool StatusUsable(long status) { return status >= 200 && status <= 399; }

// Options shared by the header-only requests; OR of their results.
int SetHeadOptions(CURL* handle, const std::string& url, bool follow, bool header) {
  int code = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (follow) {
    code |= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    code |= curl_easy_setopt(handle, CURLOPT_MAXREDIRS, download_internal::kMaxRedirects);
  }
  if (header) code |= curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
  code |= curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  code |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &download_internal::DiscardBody);
  code |= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 60L);
  code |= download_internal::ApplyNetworkOptions(handle, url);
  return code;
}

}  // namespace

CurlClient::CurlClient(const std::wstring& url, const std::wstring& path, void* owner,
                       ProgressFunction progress, std::function<void(long status)> on_size_failure)
    : url_(url),
      path_(path),
      owner_(owner),
      progressFun_(progress),
      onSizeFailure_(std::move(on_size_failure)),
      partialPath_(Utils::NarrowPath(path + L".part")) {}

CurlClient::~CurlClient() { stopped_ = true; }

std::wstring CurlClient::GetPath(PathKind kind) const {
  return kind == PathKind::kPartial ? Utils::ToWide(partialPath_, Utils::kCodePageAnsi) : path_;
}

std::string CurlClient::RequestUrl(const std::wstring& url) {
  if (url.rfind(L"file:///", 0) == 0) return Utils::ToMultiByte(url, Utils::kCodePageAnsi);
  return Utils::ToMultiByte(url, Utils::kCodePageUtf8);
}

int CurlClient::Start() {
  DEBUG_LOG(L"start download");
  const std::string part_path = partialPath_;
  const std::string destination = Utils::NarrowPath(path_);

  writeErrno_ = 0;
  transferStatus_ = 0;
  Resolve(RequestUrl(url_));
  int result = kNoUsableSize;
  if (totalLength_ >= kMinimumSize) {
    result = onResolved_ ? onResolved_() : 0;
    if (result == 0) result = Transfer(part_path);
  }

  DEBUG_LOG(L"error:%d:%s", result, CurlErrorText(result));
  if (result == 0) {
    // The digest reads the partial file; Windows renames no open file.
    if (digester_) {
      digester_->Complete(0);
      digester_->Finish();
    }
    // The partial folder may be on another volume than the destination.
    if (!download_internal::MoveReplacing(part_path, destination)) {
      writeErrno_ = errno;
      result = CURLE_WRITE_ERROR;
    }
  }
  cause_ = CauseOf(result);
  if (result != 0) DEBUG_LOG(L"cause: %s", DownloadCauseText(cause_));
  DEBUG_LOG(L"end download");
  return result;
}

DownloadCause CurlClient::CauseOf(int result) const {
  using download_internal::CauseOfCurlCode;
  using download_internal::CauseOfHttpStatus;
  const std::wstring folder = Utils::FolderPart(GetPath(PathKind::kPartial));
  switch (result) {
    case 0: return DownloadCause::kNone;
    case kNoUsableSize: {
      // A server that answered says why; without an answer the request's
      // own failure (a refused certificate, no route) does.
      if (headStatus_ >= 400) return CauseOfHttpStatus(headStatus_);
      if (headCode_ != 0) return CauseOfCurlCode(headCode_);
      // A usable status with a size too small to be the package.
      return headStatus_ == 0 ? DownloadCause::kNoConnection : DownloadCause::kDamaged;
    }
    case kPartFileError:
    case CURLE_WRITE_ERROR:
      return download_internal::CauseOfWriteError(writeErrno_, folder);
    case CURLE_HTTP_RETURNED_ERROR:
      return transferStatus_ > 0 ? CauseOfHttpStatus(transferStatus_) : DownloadCause::kServerError;
    default:
      return CauseOfCurlCode(result);
  }
}

// Two passes: the first follows redirects with one header request; the second
// asks separately for the final URL and for its size.
void CurlClient::Resolve(const std::string& request_url) {
  // Every failed size query is noted for the cause, and told to the owner.
  const auto on_size_failure = [this](long status) {
    headStatus_ = status;
    ReportSizeFailure(onSizeFailure_, status);
  };
  if (realUrl_.empty() || totalLength_ < kMinimumSize) {
    headStatus_ = -1;
    download_internal::CurlHandle head(Head(request_url, &headCode_));
    realUrl_ = GetRealUrl(head.get());
    totalLength_ = GetDownloadFileLength(head.get(), on_size_failure);
    GetValidators(head.get(), &etag_, &lastModified_);
  }
  if (realUrl_.empty() || totalLength_ < kMinimumSize) {
    realUrl_ = GetRealUrl_Str(request_url);
    if (!realUrl_.empty()) totalLength_ = GetDownloadFileLength_Str(realUrl_, on_size_failure);
    // These requests bring no validators: partial bytes of an earlier run
    // cannot be matched to this file.
    etag_.clear();
    lastModified_.clear();
  }
}

void CurlClient::GetValidators(CURL* handle, std::string* etag, std::string* last_modified) {
  etag->clear();
  last_modified->clear();
  if (!handle) return;
  curl_header* header = nullptr;
  // -1: the last request, after redirects.
  if (curl_easy_header(handle, "ETag", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header->value)
    *etag = header->value;
  if (curl_easy_header(handle, "Last-Modified", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header->value)
    *last_modified = header->value;
}

size_t CurlClient::WritePart(char* data, size_t size, size_t count, void* raw) {
  CurlClient* self = static_cast<CurlClient*>(raw);
  const size_t written = std::fwrite(data, 1, size * count, self->partFile_);
  if (written < size * count) self->writeErrno_ = errno;
  self->written_ += static_cast<int64_t>(written);
  if (self->digester_) self->digester_->Append(0, self->written_, data, written);
  return written;
}

void CurlClient::DiscardPartial(const std::string& part_path) {
  if (digester_) digester_->Restart();
  std::remove(part_path.c_str());
}

int CurlClient::Transfer(const std::string& part_path) {
  download_internal::CurlHandle owned(curl_easy_init());
  if (!owned) return kNoHandle;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(part_path.c_str(), "ab+"), &std::fclose);
  if (!file) {
    writeErrno_ = errno;
    return kPartFileError;
  }
  // Every block goes to the disk at once, so what the digest thread is told
  // is on disk is there when it has to read it.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  handle_ = owned.get();
  partFile_ = file.get();

  resumeOffset_ = download_internal::FileSize(part_path);
  written_ = std::max<int64_t>(resumeOffset_, 0);
  if (digester_) digester_->Advance(0, written_);

  // The package must arrive as the server's bytes of the file: a body the
  // server compressed on the way would be stored compressed.
  download_internal::CurlHeaderList headers(curl_slist_append(nullptr, "Connection: keep-alive"));
  curl_slist_append(headers.get(), "Accept-Encoding: identity");
  if (resumeOffset_ > 0 && !ifRange_.empty())
    curl_slist_append(headers.get(), ("If-Range: " + ifRange_).c_str());
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle_, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle_, CURLOPT_TCP_KEEPIDLE, 10L);
  curl_easy_setopt(handle_, CURLOPT_TCP_KEEPINTVL, 10L);
  int result = download_internal::ApplyTransferOptions(
      handle_, realUrl_, &CurlClient::WritePart, this, &CurlClient::ProgressCallback, this, 60L);

  if (resumeOffset_ > 0) {
    result |= curl_easy_setopt(handle_, CURLOPT_RESUME_FROM_LARGE,
                               static_cast<curl_off_t>(resumeOffset_));
  }
  // A partial file that already holds the whole size needs no request (the
  // server would refuse a range that starts at its end).
  const bool complete = resumeOffset_ >= 0 && static_cast<double>(resumeOffset_) == totalLength_;
  if (result == 0 && !complete) result = Utils::CertificateResult(curl_easy_perform(handle_));
  if (curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &transferStatus_) != CURLE_OK) transferStatus_ = 0;

  handle_ = nullptr;
  partFile_ = nullptr;
  owned.reset();
  // Nothing is buffered (the writes are unbuffered), but a failing close
  // still means the bytes may not be on the disk.
  if (std::fclose(file.release()) != 0 && result == 0) {
    writeErrno_ = errno;
    result = CURLE_WRITE_ERROR;
  }
  // The server answered a resumed request with the whole file: it ignores
  // ranges, or the file changed since the partial bytes were written (If-Range).
  // Either way those bytes must not be joined to anything; start over.
  if (result == CURLE_RANGE_ERROR) DiscardPartial(part_path);
  if (result == 0) result = CheckPartialSize(part_path);
  return result;
}

// The transfer can end cleanly with a file of another size than the header
// request announced (a lying Content-Length, a body the server encoded); such
// a file is not the package. A short file is resumed by the next attempt, a
// long one is discarded.
int CurlClient::CheckPartialSize(const std::string& part_path) {
  const int64_t size = download_internal::FileSize(part_path);
  if (static_cast<double>(size) == totalLength_) return 0;
  if (static_cast<double>(size) > totalLength_) DiscardPartial(part_path);
  return CURLE_PARTIAL_FILE;
}

CURL* CurlClient::Head(const std::string& url, int* result) {
  CURL* handle = curl_easy_init();
  if (result) *result = CURLE_FAILED_INIT;
  if (!handle) return nullptr;
  int code = SetHeadOptions(handle, url, /*follow=*/true, /*header=*/false);
  if (code == 0) {
    code = Utils::CertificateResult(curl_easy_perform(handle));
    if (code != 0) DEBUG_LOG_RAW(L"error:%d:%s", code, CurlErrorText(code));
  }
  DEBUG_LOG(L"error:%d:%s", code, CurlErrorText(code));
  if (result) *result = code;
  return handle;
}

std::string CurlClient::GetRealUrl(CURL* handle) {
  char* effective = nullptr;
  if (!handle || curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
      !effective)
    return {};
  return effective;
}

double CurlClient::GetDownloadFileLength(CURL* handle, const std::function<void(long status)>& on_failure) {
  double size = -1.0;
  curl_off_t length = -1;
  const int code = handle ? curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length)
                          : CURLE_BAD_FUNCTION_ARGUMENT;
  if (code == CURLE_OK && length >= 0) size = static_cast<double>(length);
  DEBUG_LOG(L"error:%d:%s", code, CurlErrorText(code));

  long status = 0;
  if (handle && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
      StatusUsable(status))
    return size;
  ReportSizeFailure(on_failure, status);
  return -1.0;
}

double CurlClient::GetDownloadFileLength_Str(const std::string& url,
                                             const std::function<void(long status)>& on_failure) {
  double size = -1.0;
  int code = 0;
  CURL* handle = curl_easy_init();
  if (handle) {
    code = SetHeadOptions(handle, url, /*follow=*/false, /*header=*/true);
    if (code == 0) {
      curl_easy_perform(handle);
      curl_off_t length = -1;
      if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length >= 0)
        size = static_cast<double>(length);
      long status = 0;
      code = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      if (code != CURLE_OK || !StatusUsable(status)) ReportSizeFailure(on_failure, code == CURLE_OK ? status : 0);
    }
  }
  DEBUG_LOG(L"error:%d:%s", code, CurlErrorText(code));
  if (handle) curl_easy_cleanup(handle);
  return size;
}

std::string CurlClient::GetRealUrl_Str(const std::string& url) {
  std::string real;
  CURL* handle = curl_easy_init();
  if (handle) {
    int code = SetHeadOptions(handle, url, /*follow=*/true, /*header=*/false);
    if (code == 0) code = Utils::CertificateResult(curl_easy_perform(handle));
    if (code != 0)
      DEBUG_LOG_RAW(L"error:%d:%s", code, CurlErrorText(code));
    else
      real = GetRealUrl(handle);
    curl_easy_cleanup(handle);
  }
  return real.empty() ? url : real;
}

int CurlClient::ProgressCallback(void* data, curl_off_t total_down, curl_off_t now_down,
                                 curl_off_t total_up, curl_off_t now_up) {
  CurlClient* self = static_cast<CurlClient*>(data);
  if (self->stopped_) return 1;

  const int64_t now = download_internal::WallSeconds();
  if (now < self->lastProgressTime_ + 1) return 0;  // also when the clock went back
  self->lastProgressTime_ = now;

  curl_off_t speed_bytes = 0;
  double speed = 0.0;
  if (curl_easy_getinfo(self->handle_, CURLINFO_SPEED_DOWNLOAD_T, &speed_bytes) == CURLE_OK)
    speed = static_cast<double>(speed_bytes);

  double percent;
  if (self->totalLength_ > kMinimumSize) {
    percent = static_cast<double>(self->resumeOffset_ + now_down) / self->totalLength_ * 100.0;
  } else {
    if (now_down <= 0 || total_down <= 0) return 0;
    percent = static_cast<double>(now_down) * 100.0 / static_cast<double>(total_down);
  }
  if (percent == 0.0) return 0;

  if (self->progressFun_) self->progressFun_(self->owner_, speed, 0.0, percent);
  if (total_down != 0) {
    DEBUG_LOG_RAW(L" %dM %dM   progress:%f%%  speed:%f \n", static_cast<int>(now_down / 1048576),
                  static_cast<int>(total_down / 1048576), static_cast<float>(percent),
                  static_cast<float>(speed / 1024));
  }
  return 0;
}
