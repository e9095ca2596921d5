// Why a download failed, as the downloader that saw the failure knows it.
//
// Every downloader sends one of these with DL_CODE_FAIL and DL_CODE_RETRY
// (downloader.h), beside the code and text of the report; every other report
// carries kNone. The layers above show and count the cause; none of them
// works it out again from codes or texts. A downloader that tries several
// sources reports the cause of the last source it tried.
#pragma once

#include <string>

enum class DownloadCause {
  kNone,          // not a failure
  kNoConnection,  // the server could not be reached: refused, no route, name not resolved, timeout, dropped
  kCertificate,   // the server's certificate is not trusted (or names another host)
  kNotFound,      // the server answered 404 or 410
  kServerError,   // the server answered another error status (5xx, 403, ...) or something not asked for
  kDamaged,       // the file arrived, but its MD5 or its size was wrong
  kNotPinned,     // the file arrived, but its SHA-256 is not the one the settings pin
  kSignature,     // the file arrived, but the publisher's signature is missing or does not hold
  kDiskFull,      // the package could not be written: no room left
  kCannotWrite,   // the package could not be written for another reason (rights, a file too large)
  kCancelled,     // the download was stopped on purpose
  kNoHttpLibrary, // the HTTP library (libcurl) could not be loaded, so nothing could be asked
  kUnknown,       // none of the above (an internal failure of the HTTP library, ...)
};

// A short English name, for the trace and the console ("no connection to
// the server", "the server's certificate is not trusted", ...).
std::wstring DownloadCauseText(DownloadCause cause);

// The pieces each downloader builds its cause from.
namespace download_internal {

// A libcurl result (any int; the client's own negative codes give kUnknown).
DownloadCause CauseOfCurlCode(int code);
// An HTTP status of a failed request: 404 and 410 not found, 400 and more a
// server error, 0 (no answer at all) no connection, anything else kUnknown.
DownloadCause CauseOfHttpStatus(long status);
// A file that could not be written or opened in |folder|, with the C
// runtime's errno (0 when unknown): a full disk by the error number, or
// when less than 16 MiB are left for the caller; otherwise kCannotWrite.
DownloadCause CauseOfWriteError(int error_number, const std::wstring& folder);

}  // namespace download_internal
