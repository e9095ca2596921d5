#include "download/downloader.h"

#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/win_downloader.h"
#include "download/file_ops.h"
#include "utils/path.h"

const wchar_t kLibCurlText[] = L"LibCurl";
const wchar_t kUrlDownloadToFileText[] = L"URLDownloadToFile";
const wchar_t kSha256MismatchReason[] = L"curl文件sha256校验失败";
const wchar_t kMtSha256MismatchReason[] = L"mtcurl文件sha256校验失败";
const wchar_t kWinSha256MismatchReason[] = L"URLDownloadToFile文件sha256校验失败";

std::unique_ptr<CDownloader> CreateDownloader(int download_type, DownloadCallback callback,
                                              const std::wstring& url, const std::wstring& path,
                                              const DownloadOptions& options) {
  switch (download_type) {
    case 2: return std::make_unique<CWinDownloader>(std::move(callback), url, path, options);
    case 3: return std::make_unique<CMTCurlDownloader>(std::move(callback), url, path, options);
    default: return std::make_unique<CCurlDownloader>(std::move(callback), url, path, options);
  }
}
