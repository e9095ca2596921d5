// The stand-in for the system URL download service: one libcurl transfer
// per call, reporting its progress through the same bind-status callback
// operations and ending with the service's result codes.
#include <curl/curl.h>

#include <cerrno>
#include <cstdio>

#include "download/curl_client.h"
#include "download/win_downloader.h"
#include "utils/path.h"
#include "utils/text.h"

// Its members are public so that the free functions below can set the callback, abort flag and
// final URL.
class CWinDownloader::CBindCallback {
 public:
  ~CBindCallback() {
    // Any progress report still arriving is answered as aborted, and the callback is dropped.
    abort_ = true;
    callback_ = nullptr;
  }

  // The operations of the system's interface that the service calls, with
  // plain types; only OnProgress and GetBindInfo do anything.
  int32_t OnStartBinding(uint32_t reserved, void* binding) {
    binding_ = binding;
    // Returns kResultNotImplemented, which DownloadToFile ignores.
    return download_internal::kResultNotImplemented;
  }
  int32_t OnProgress(uint32_t progress, uint32_t maximum, uint32_t status, const wchar_t* text) {
    // BindProgress decides from abort_ and the callback whether the transfer should go on.
    return download_internal::BindProgress(abort_, callback_, progress, maximum);
  }
  int32_t OnStopBinding(int32_t result, const wchar_t* error) {
    return download_internal::kResultNotImplemented;
  }
  int32_t GetBindInfo(uint32_t* flags, uint32_t* code_page) {
    // 65001 is the UTF-8 code page, matching the UTF-8 conversions of URLs below.
    if (code_page) *code_page = 65001;
    return download_internal::kResultNotImplemented;
  }

  DownloadCallback callback_;
  std::atomic<bool> abort_{false};
  void* binding_ = nullptr;
  std::wstring finalUrl_;
};

namespace download_internal {
namespace {

size_t WriteFile(char* data, size_t size, size_t count, void* file) {
  // A short count makes libcurl stop with CURLE_WRITE_ERROR, which maps to kResultFail.
  return std::fwrite(data, 1, size * count, static_cast<FILE*>(file));
}

int TransferInfo(void* bind, curl_off_t total_down, curl_off_t now_down, curl_off_t, curl_off_t) {
  auto* self = static_cast<CWinDownloader::CBindCallback*>(bind);
  // The service counts in 32 bits.
  const int32_t answer = self->OnProgress(static_cast<uint32_t>(now_down),
                                          static_cast<uint32_t>(total_down), 0, nullptr);
  // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which maps back to
  // kResultAbort.
  return answer == kResultAbort ? 1 : 0;
}

int32_t ResultOf(CURLcode code, long status) {
  switch (code) {
    case CURLE_OK: return kResultOk;
    case CURLE_ABORTED_BY_CALLBACK: return kResultAbort;
    case CURLE_HTTP_RETURNED_ERROR:
      // FAILONERROR turns HTTP statuses of 400 and above into this code. Only 404 and 410 mean
      // "not found"; 500, for example, is a download failure.
      return status == 404 || status == 410 ? kResultNotFound : kResultDownloadFailure;
    // A host name that cannot be resolved is also reported as not found.
    case CURLE_COULDNT_RESOLVE_HOST: return kResultNotFound;
    case CURLE_COULDNT_CONNECT: return kResultCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kResultTimeout;
    case CURLE_PEER_FAILED_VERIFICATION: return kResultInvalidCertificate;
    case CURLE_WRITE_ERROR: return kResultFail;
    default: return kResultDownloadFailure;
  }
}

}  // namespace

CWinDownloader::CBindCallback* NewBindCallback() { return new CWinDownloader::CBindCallback(); }
void DeleteBindCallback(CWinDownloader::CBindCallback* bind) { delete bind; }
void SetBindTarget(CWinDownloader::CBindCallback* bind, const DownloadCallback& callback) {
  bind->callback_ = callback;
}
void AbortBinding(CWinDownloader::CBindCallback* bind) { bind->abort_ = true; }
std::wstring FinalUrl(CWinDownloader::CBindCallback* bind) { return bind->finalUrl_; }
void InitializeThreadCom() {}
void UninitializeThreadCom() {}

int32_t DownloadToFile(const std::wstring& source_url, const std::wstring& path,
                       CWinDownloader::CBindCallback* bind) {
  uint32_t code_page = 0;
  // Calls the callback in the same order the service would: start, bind info, progress, stop.
  bind->OnStartBinding(0, nullptr);
  bind->GetBindInfo(nullptr, &code_page);
  // Like the service, the file appears at its name only when complete.
  const std::string destination = Utils::NarrowPath(path);
  // Data goes to "<destination>.dltmp", and "wb" truncates any leftover from an earlier attempt.
  const std::string temporary = destination + ".dltmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  // Only a permission error is told apart; every other open failure is kResultFail.
  if (!file) return errno == EACCES ? kResultAccessDenied : kResultFail;

  CURL* handle = curl_easy_init();
  if (!handle) {
    std::fclose(file);
    std::remove(temporary.c_str());
    return kResultFail;
  }
  const std::string url = Utils::ToMultiByte(source_url, Utils::kCodePageUtf8);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 60L);
  // Less than 1 byte per second for 60 seconds ends the transfer as a timeout.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteFile);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
  // Progress reporting must be switched on for the transfer-info callback to be called.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferInfo);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, bind);
  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  // Defaults to the requested URL. The effective URL after redirects replaces it, and is read
  // before cleanup because that string belongs to the handle.
  bind->finalUrl_ = source_url;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    bind->finalUrl_ = Utils::ToWide(effective, Utils::kCodePageUtf8);
  curl_easy_cleanup(handle);
  // A failed close after a complete transfer means data may be lost, so it becomes a write error.
  if (std::fclose(file) != 0 && code == CURLE_OK) code = CURLE_WRITE_ERROR;

  int32_t result = ResultOf(code, status);
  if (result == kResultOk) {
    // Any existing file at the destination is removed first, so the rename puts the new file in
    // its place.
    std::remove(destination.c_str());
    if (std::rename(temporary.c_str(), destination.c_str()) != 0) result = kResultFail;
  }
  // On any failure, including a failed rename, the temporary file is removed.
  if (result != kResultOk) std::remove(temporary.c_str());
  bind->OnStopBinding(result, nullptr);
  return result;
}

}  // namespace download_internal
