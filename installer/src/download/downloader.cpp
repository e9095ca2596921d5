/*
 * Builds the downloader that a DownloadType names, and turns the numeric setting into that type.
 * Before any downloader sees the owner's callback, it is wrapped so that a failure or retry is
 * reported with DownloadCause::kNoHttpLibrary whenever the HTTP library is absent. The texts and
 * reason strings that travel with the codes are defined here as well.
 */
#include "download/downloader.h"

#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/win_downloader.h"
#include "download/file_ops.h"
#include "download/http_library.h"
#include "utils/path.h"

const wchar_t kLibCurlText[] = L"LibCurl";
const wchar_t kUrlDownloadToFileText[] = L"URLDownloadToFile";
const wchar_t kSha256MismatchReason[] = L"curl文件sha256校验失败";
const wchar_t kMtSha256MismatchReason[] = L"mtcurl文件sha256校验失败";
const wchar_t kWinSha256MismatchReason[] = L"URLDownloadToFile文件sha256校验失败";
const wchar_t kSignatureFailReason[] = L"curl文件签名校验失败";
const wchar_t kMtSignatureFailReason[] = L"mtcurl文件签名校验失败";
const wchar_t kWinSignatureFailReason[] = L"URLDownloadToFile文件签名校验失败";

// Only 2 and 3 have their own kinds; 0, 1, 4, negative and any other value fall to the single
// stream.
DownloadType DownloadTypeFromSetting(int value) {
  switch (value) {
    case 2: return DownloadType::kSystemService;
    case 3: return DownloadType::kSegmented;
    default: return DownloadType::kSingleStream;
  }
}

std::unique_ptr<CDownloader> CreateDownloader(DownloadType type, DownloadCallback callback,
                                              const std::wstring& url, const std::wstring& path,
                                              const DownloadOptions& options) {
  // Each downloader sees only that its requests failed; whether the HTTP
  // library itself is missing is known here, once, for all three.
  callback = [report = std::move(callback)](int32_t code, double value, const wchar_t* text, DownloadCause cause) {
    // The library check runs at the moment of each DL_CODE_FAIL or DL_CODE_RETRY report and
    // replaces whatever cause the downloader gave; every other code passes through unchanged.
    if ((code == DL_CODE_FAIL || code == DL_CODE_RETRY) && !download_internal::HttpLibraryPresent())
      cause = DownloadCause::kNoHttpLibrary;
    report(code, value, text, cause);
  };
  switch (type) {
    case DownloadType::kSystemService:
      return std::make_unique<CWinDownloader>(std::move(callback), url, path, options);
    case DownloadType::kSegmented:
      return std::make_unique<CMTCurlDownloader>(std::move(callback), url, path, options);
    case DownloadType::kSingleStream:
      // Any DownloadType not handled above also ends at the single-stream downloader below.
      break;
  }
  return std::make_unique<CCurlDownloader>(std::move(callback), url, path, options);
}
