#include "download/downloader.h"

#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/win_downloader.h"
#include "download/file_ops.h"
#include "utils/path.h"

const wchar_t kLibCurlText[] = L"LibCurl";
const wchar_t kUrlDownloadToFileText[] = L"URLDownloadToFile";

std::unique_ptr<CDownloader> CreateDownloader(int download_type, DownloadCallback callback,
                                              const std::wstring& url, const std::wstring& path,
                                              const DownloadOptions& options) {
  switch (download_type) {
    case 2: return std::make_unique<CWinDownloader>(std::move(callback), url, path);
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
