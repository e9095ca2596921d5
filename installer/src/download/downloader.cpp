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

int64_t DownloadedBytes(const std::wstring& path) {
  // The single-stream client writes "<path>.part", the segmented downloader
  // "<path>_0" and "<path>_1", the POSIX system download "<path>.dltmp".
  int64_t total = 0;
  for (const wchar_t* suffix : {L"", L".part", L"_0", L"_1", L".dltmp"}) {
    const int64_t size = download_internal::FileSize(Utils::NarrowPath(path + suffix));
    if (size > 0) total += size;
  }
  return total;
}

bool ParseSha256(const std::wstring& text, std::string* normalized) {
  if (text.size() != 64) return false;
  std::string out;
  for (wchar_t c : text) {
    if (c >= L'0' && c <= L'9') out += static_cast<char>(c);
    else if (c >= L'a' && c <= L'f') out += static_cast<char>(c);
    else if (c >= L'A' && c <= L'F') out += static_cast<char>(c - L'A' + L'a');
    else return false;
  }
  *normalized = out;
  return true;
}
