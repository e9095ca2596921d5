/*
 * Maps each download cause to the user's text and the silent mode's exit code through one table
 * searched by RowOf. Both public functions read the same row.
 */
#include "session/download_failure.h"

namespace {

constexpr wchar_t kNetworkText[] = L"当前网络环境较差，请在网络通畅时进行重试";
// The package download failed (any cause).
constexpr int kDownloadExitCode = 4;

struct CauseRow {
  DownloadCause cause;
  const wchar_t* message;
  int exit_code;
};

// Every row carries exit code 4, and kNone, kNoConnection and kUnknown share the network text.
constexpr CauseRow kRows[] = {
    {DownloadCause::kNone, kNetworkText, kDownloadExitCode},
    {DownloadCause::kNoConnection, kNetworkText, kDownloadExitCode},
    {DownloadCause::kCertificate, L"下载失败：服务器的证书不受信任，请检查系统时间和网络环境", kDownloadExitCode},
    {DownloadCause::kNotFound, L"下载失败：服务器上找不到安装包，请稍后重试", kDownloadExitCode},
    {DownloadCause::kServerError, L"下载失败：服务器暂时无法提供安装包，请稍后重试", kDownloadExitCode},
    {DownloadCause::kDamaged, L"下载失败：下载的安装包已损坏，请重试", kDownloadExitCode},
    {DownloadCause::kNotPinned, L"下载失败：安装包的SHA-256校验失败，与指定的不一致", kDownloadExitCode},
    {DownloadCause::kSignature, L"下载失败：安装包的发布者签名无效", kDownloadExitCode},
    {DownloadCause::kDiskFull, L"下载失败：磁盘空间不足，请清理磁盘或修改安装路径", kDownloadExitCode},
    {DownloadCause::kCannotWrite, L"下载失败：无法写入安装目录，请修改安装路径", kDownloadExitCode},
    {DownloadCause::kCancelled, L"下载已取消", kDownloadExitCode},
    {DownloadCause::kNoHttpLibrary, L"下载失败：无法加载网络库 libcurl，请安装后重试", kDownloadExitCode},
    {DownloadCause::kUnknown, kNetworkText, kDownloadExitCode},
};

const CauseRow& RowOf(DownloadCause cause) {
  for (const CauseRow& row : kRows)
    if (row.cause == cause) return row;
  // A cause with no row gets the first row, which means the network text and exit code 4.
  return kRows[0];
}

}  // namespace

// Copies the table's static text into the returned string.
std::wstring DownloadFailureMessage(DownloadCause cause) { return RowOf(cause).message; }

int DownloadFailureExitCode(DownloadCause cause) { return RowOf(cause).exit_code; }
