#include "session/download_failure.h"

#include <curl/curl.h>

#include "download/curl_client.h"
#include "download/win_downloader.h"

namespace {

// Below this much free space a write failure is a full disk.
constexpr double kFullDiskGiB = 16.0 / 1024.0;

DownloadCause FromStatus(long status) {
  if (status == 404 || status == 410) return DownloadCause::kNotFound;
  if (status >= 400) return DownloadCause::kServerError;
  if (status == 0) return DownloadCause::kNoConnection;
  return DownloadCause::kUnknown;
}

DownloadCause WriteFailure(double free_gib) {
  return free_gib >= 0 && free_gib < kFullDiskGiB ? DownloadCause::kDiskFull : DownloadCause::kCannotWrite;
}

bool IsDigestMismatch(const std::wstring& reason) { return reason.find(L"md5校验失败") != std::wstring::npos; }

// The system download service answers with a system result.
DownloadCause FromSystemResult(long code, const DownloadFailureFacts& facts) {
  switch (static_cast<int32_t>(code)) {
    case download_internal::kResultNotFound: return DownloadCause::kNotFound;
    case download_internal::kResultCannotConnect:
    case download_internal::kResultTimeout: return DownloadCause::kNoConnection;
    case download_internal::kResultDownloadFailure: return DownloadCause::kServerError;
    case download_internal::kResultAccessDenied: return DownloadCause::kCannotWrite;
    case download_internal::kResultFail: return WriteFailure(facts.free_gib);
    default: return DownloadCause::kUnknown;
  }
}

}  // namespace

DownloadCause ClassifyDownloadFailure(const DownloadFailureFacts& facts) {
  // Any downloader, the system's included, checks a pinned SHA-256 last.
  if (facts.last_reason.find(L"sha256校验失败") != std::wstring::npos) return DownloadCause::kNotPinned;
  if (facts.text == kUrlDownloadToFileText) return FromSystemResult(facts.code, facts);
  switch (facts.code) {
    case 0:
      // A final 0 follows a digest that did not match twice, or a header
      // request that failed.
      if (IsDigestMismatch(facts.last_reason)) return DownloadCause::kDamaged;
      return facts.size_status >= 0 ? FromStatus(facts.size_status) : DownloadCause::kUnknown;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return DownloadCause::kNoConnection;
    case CURLE_HTTP_RETURNED_ERROR:
      return facts.size_status > 0 ? FromStatus(facts.size_status) : DownloadCause::kServerError;
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
      return DownloadCause::kDamaged;
    case CURLE_WRITE_ERROR:
    case CurlClient::kPartFileError:
    case -2:  // the segmented downloader's part files could not be opened or joined
      return WriteFailure(facts.free_gib);
    case CurlClient::kNoUsableSize:
      // The size query failed with a status, or answered a size too small to be the package.
      return facts.size_status >= 0 ? FromStatus(facts.size_status) : DownloadCause::kDamaged;
    default:
      return DownloadCause::kUnknown;
  }
}

std::wstring DownloadFailureMessage(DownloadCause cause) {
  switch (cause) {
    case DownloadCause::kNotFound: return L"下载失败：服务器上找不到安装包，请稍后重试";
    case DownloadCause::kServerError: return L"下载失败：服务器暂时无法提供安装包，请稍后重试";
    case DownloadCause::kDamaged: return L"下载失败：下载的安装包已损坏，请重试";
    case DownloadCause::kNotPinned: return L"下载失败：安装包的SHA-256校验失败，与指定的不一致";
    case DownloadCause::kDiskFull: return L"下载失败：磁盘空间不足，请清理磁盘或修改安装路径";
    case DownloadCause::kCannotWrite: return L"下载失败：无法写入安装目录，请修改安装路径";
    case DownloadCause::kNoConnection:
    case DownloadCause::kUnknown: break;
  }
  return L"当前网络环境较差，请在网络通畅时进行重试";
}

std::wstring DownloadCauseText(DownloadCause cause) {
  switch (cause) {
    case DownloadCause::kNoConnection: return L"no connection to the server";
    case DownloadCause::kNotFound: return L"not found on the server (HTTP 404)";
    case DownloadCause::kServerError: return L"server error";
    case DownloadCause::kDamaged: return L"damaged download (digest or size mismatch)";
    case DownloadCause::kNotPinned: return L"the package does not match its pinned SHA-256";
    case DownloadCause::kDiskFull: return L"disk full";
    case DownloadCause::kCannotWrite: return L"the package cannot be written";
    case DownloadCause::kUnknown: break;
  }
  return L"unknown";
}
