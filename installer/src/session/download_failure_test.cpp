#include "session/download_failure.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "download/curl_client.h"
#include "download/win_downloader.h"
#include "utils/text.h"

namespace {

const wchar_t kCurl[] = L"LibCurl";
const wchar_t kSystem[] = L"URLDownloadToFile";

TEST(DownloadFailure, CauseFromWhatTheDownloaderReported) {
  struct Case {
    DownloadFailureFacts facts;
    DownloadCause cause;
  } cases[] = {
      // The digest did not match twice: the last reason says so, the final value is 0.
      {{0, kCurl, L"curl文件md5校验失败", -1, 50}, DownloadCause::kDamaged},
      {{0, kCurl, L"mtcurl文件md5校验失败", -1, 50}, DownloadCause::kDamaged},
      {{0, kCurl, L"curl文件sha256校验失败", -1, 50}, DownloadCause::kNotPinned},
      {{0, kCurl, L"mtcurl文件sha256校验失败", -1, 50}, DownloadCause::kNotPinned},
      {{0, kSystem, L"URLDownloadToFile文件sha256校验失败", -1, 50}, DownloadCause::kNotPinned},
      {{0, kCurl, L"", -1, 50}, DownloadCause::kUnknown},
      // The size query told the status.
      {{CurlClient::kNoUsableSize, kCurl, L"", 404, 50}, DownloadCause::kNotFound},
      {{CurlClient::kNoUsableSize, kCurl, L"", 410, 50}, DownloadCause::kNotFound},
      {{CurlClient::kNoUsableSize, kCurl, L"", 503, 50}, DownloadCause::kServerError},
      {{CurlClient::kNoUsableSize, kCurl, L"", 0, 50}, DownloadCause::kNoConnection},
      {{CurlClient::kNoUsableSize, kCurl, L"", -1, 50}, DownloadCause::kDamaged},  // a size too small to be the package
      {{CURLE_HTTP_RETURNED_ERROR, kCurl, L"", -1, 50}, DownloadCause::kServerError},
      {{CURLE_HTTP_RETURNED_ERROR, kCurl, L"", 404, 50}, DownloadCause::kNotFound},
      {{CURLE_COULDNT_CONNECT, kCurl, L"", -1, 50}, DownloadCause::kNoConnection},
      {{CURLE_OPERATION_TIMEDOUT, kCurl, L"", -1, 50}, DownloadCause::kNoConnection},
      {{CURLE_COULDNT_RESOLVE_HOST, kCurl, L"", 0, 50}, DownloadCause::kNoConnection},
      {{CURLE_PARTIAL_FILE, kCurl, L"", -1, 50}, DownloadCause::kDamaged},
      // A write that failed: a full disk only when the disk is (nearly) full.
      {{CURLE_WRITE_ERROR, kCurl, L"", -1, 0.001}, DownloadCause::kDiskFull},
      {{CURLE_WRITE_ERROR, kCurl, L"", -1, 50}, DownloadCause::kCannotWrite},
      {{CurlClient::kPartFileError, kCurl, L"", -1, 0.0}, DownloadCause::kDiskFull},
      {{-2, kCurl, L"", -1, 3}, DownloadCause::kCannotWrite},
      {{CURLE_WRITE_ERROR, kCurl, L"", -1, -1}, DownloadCause::kCannotWrite},  // free space unknown
      // The system download service's results.
      {{download_internal::kResultNotFound, kSystem, L"", -1, 50}, DownloadCause::kNotFound},
      {{download_internal::kResultCannotConnect, kSystem, L"", -1, 50}, DownloadCause::kNoConnection},
      {{download_internal::kResultTimeout, kSystem, L"", -1, 50}, DownloadCause::kNoConnection},
      {{download_internal::kResultDownloadFailure, kSystem, L"", -1, 50}, DownloadCause::kServerError},
      {{download_internal::kResultAccessDenied, kSystem, L"", -1, 50}, DownloadCause::kCannotWrite},
      {{download_internal::kResultFail, kSystem, L"", -1, 0.0}, DownloadCause::kDiskFull},
      {{12345, kSystem, L"", -1, 50}, DownloadCause::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cause, ClassifyDownloadFailure(c.facts))
        << c.facts.code << " " << Utils::WideToUtf8(c.facts.text) << " " << Utils::WideToUtf8(c.facts.last_reason)
        << " status " << c.facts.size_status << " free " << c.facts.free_gib;
  }
}

TEST(DownloadFailure, OnlyAConnectionProblemKeepsTheNetworkText) {
  const std::wstring network = L"当前网络环境较差，请在网络通畅时进行重试";
  EXPECT_EQ(network, DownloadFailureMessage(DownloadCause::kNoConnection));
  EXPECT_EQ(network, DownloadFailureMessage(DownloadCause::kUnknown));
  for (DownloadCause cause : {DownloadCause::kNotFound, DownloadCause::kServerError, DownloadCause::kDamaged,
                              DownloadCause::kDiskFull, DownloadCause::kCannotWrite}) {
    EXPECT_NE(network, DownloadFailureMessage(cause)) << static_cast<int>(cause);
    EXPECT_NE(L"unknown", DownloadCauseText(cause)) << static_cast<int>(cause);
  }
}

}  // namespace
