/*
 * Turns the failure signals a downloader meets (a libcurl result, an HTTP status, a failed file
 * write) into one DownloadCause, and gives each cause a short English text. Every mapping depends
 * only on its inputs except the write case, which asks the disk for the free space in the folder
 * when the error number alone shows no full disk.
 */
#include "download/download_cause.h"

#include <curl/curl.h>

#include <cerrno>

#include "utils/system.h"

// kUnknown has no case of its own, so it, and any value outside the enumerators, falls through to
// "unknown".
std::wstring DownloadCauseText(DownloadCause cause) {
  switch (cause) {
    case DownloadCause::kNone: return L"none";
    case DownloadCause::kNoConnection: return L"no connection to the server";
    case DownloadCause::kCertificate: return L"the server's certificate is not trusted";
    case DownloadCause::kNotFound: return L"not found on the server (HTTP 404)";
    case DownloadCause::kServerError: return L"server error";
    case DownloadCause::kDamaged: return L"damaged download (digest or size mismatch)";
    case DownloadCause::kNotPinned: return L"the package does not match its pinned SHA-256";
    case DownloadCause::kSignature: return L"the package's publisher signature is missing or wrong";
    case DownloadCause::kDiskFull: return L"disk full";
    case DownloadCause::kCannotWrite: return L"the package cannot be written";
    case DownloadCause::kCancelled: return L"cancelled";
    case DownloadCause::kNoHttpLibrary: return L"the HTTP library (libcurl) could not be loaded";
    case DownloadCause::kUnknown: break;
  }
  return L"unknown";
}

namespace download_internal {
namespace {

// Below this much free space a write failure is a full disk.
constexpr uint64_t kFullDiskBytes = 16ull * 1024 * 1024;

}  // namespace

// CURLE_HTTP_RETURNED_ERROR is a server error whatever the status; telling 404 apart needs
// CauseOfHttpStatus.
DownloadCause CauseOfCurlCode(int code) {
  switch (code) {
    case CURLE_OK: return DownloadCause::kNone;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return DownloadCause::kNoConnection;
    // CURLE_SSL_CACERT is the same number as CURLE_PEER_FAILED_VERIFICATION.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return DownloadCause::kCertificate;
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_RANGE_ERROR:
    case CURLE_BAD_DOWNLOAD_RESUME:
      return DownloadCause::kServerError;
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
      return DownloadCause::kDamaged;
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
      return DownloadCause::kCannotWrite;
    case CURLE_ABORTED_BY_CALLBACK:
      return DownloadCause::kCancelled;
    default:
      return DownloadCause::kUnknown;
  }
}

DownloadCause CauseOfHttpStatus(long status) {
  // 404 and 410 are tested before the 400 line so they do not become server errors; 1 to 399, a
  // 302 for example, give kUnknown.
  if (status == 404 || status == 410) return DownloadCause::kNotFound;
  if (status >= 400) return DownloadCause::kServerError;
  if (status == 0) return DownloadCause::kNoConnection;
  return DownloadCause::kUnknown;
}

DownloadCause CauseOfWriteError(int error_number, const std::wstring& folder) {
  // The error number decides first; EDQUOT only where the platform defines it.
  if (error_number == ENOSPC) return DownloadCause::kDiskFull;
#ifdef EDQUOT
  if (error_number == EDQUOT) return DownloadCause::kDiskFull;
#endif
  Utils::HardDiskManager disk;
  // Otherwise free space decides against 16 MiB (16777216 bytes): 10 MiB left gives kDiskFull even
  // for EFBIG, and when the space cannot be read the result is kCannotWrite.
  if (disk.CheckFreeSpace(folder) && disk.free_bytes_for_caller() < kFullDiskBytes) return DownloadCause::kDiskFull;
  return DownloadCause::kCannotWrite;
}

}  // namespace download_internal
