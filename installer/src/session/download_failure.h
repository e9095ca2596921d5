// The cause of a failed download, read from what the downloader reported:
// its final code and text, the reason it gave before (1006), the status of a
// failed size query, and the free space where the package goes.
#pragma once

#include <string>

enum class DownloadCause {
  kUnknown,
  kNoConnection,  // the server could not be reached: refused, no route, name not resolved, timeout
  kNotFound,      // the server answered 404 or 410
  kServerError,   // the server answered another error status (5xx, 403, ...)
  kDamaged,       // the file arrived, but its digest or its size was wrong
  kNotPinned,     // the file arrived, but its SHA-256 is not the one the settings pin
  kDiskFull,      // the package could not be written and the disk has no room left
  kCannotWrite,   // the package could not be written for another reason (rights, a file too large)
};

struct DownloadFailureFacts {
  long code = 0;            // the value of DL_CODE_FAIL: a libcurl code, -996..-998, -2, or a system result
  std::wstring text;        // "LibCurl" or "URLDownloadToFile"
  std::wstring last_reason; // the text of the last DL_CODE_REASON, empty when none came
  long size_status = -1;    // the HTTP status of the last failed size query (0: no answer), -1: none failed
  double free_gib = -1;     // free space where the package goes, measured at the failure; negative: unknown
};

DownloadCause ClassifyDownloadFailure(const DownloadFailureFacts& facts);

// The user's text for a failed download with this cause; the network text
// "当前网络环境较差，请在网络通畅时进行重试" when the cause is a connection or unknown.
std::wstring DownloadFailureMessage(DownloadCause cause);
// A short English name, for the trace and the console.
std::wstring DownloadCauseText(DownloadCause cause);
