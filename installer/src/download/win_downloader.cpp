#include "download/win_downloader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "download/curl_client.h"
#include "download/file_ops.h"
#include "download/signature_source.h"
#include "utils/debug_log.h"
#include "utils/digest.h"
#include "utils/path.h"
#include "utils/text.h"

namespace download_internal {

DownloadCause CauseOfSystemResult(int32_t result, const std::wstring& folder) {
  switch (result) {
    case kResultOk: return DownloadCause::kNone;
    case kResultNotFound: return DownloadCause::kNotFound;
    case kResultCannotConnect:
    case kResultTimeout: return DownloadCause::kNoConnection;
    // The service refused the server's certificate (untrusted, expired, or
    // for another host name).
    case kResultSecurityProblem:
    case kResultInvalidCertificate: return DownloadCause::kCertificate;
    case kResultDownloadFailure: return DownloadCause::kServerError;
    case kResultAccessDenied: return DownloadCause::kCannotWrite;
    case kResultAbort: return DownloadCause::kCancelled;
    case kResultFail: return CauseOfWriteError(0, folder);
    default: return DownloadCause::kUnknown;
  }
}

int32_t BindProgress(const std::atomic<bool>& abort, const DownloadCallback& callback,
                     uint32_t progress, uint32_t maximum) {
  if (abort) return kResultAbort;
  if (maximum == 0) return kResultOk;
  if (callback)
    callback(DL_CODE_PROGRESS, static_cast<double>(progress) / static_cast<double>(maximum), L"",
             DownloadCause::kNone);
  return kResultOk;
}

}  // namespace download_internal

CWinDownloader::CWinDownloader(DownloadCallback callback, const std::wstring& url,
                               const std::wstring& path, const DownloadOptions& options)
    : bind_(download_internal::NewBindCallback(), &download_internal::DeleteBindCallback),
      callback_(std::move(callback)),
      path_(path),
      url_(url),
      mirrorUrls_(options.mirror_urls),
      pinnedSha256_(options.pinned_sha256),
      publicKeys_(options.publisher_keys),
      worker_(this, L"ABDEF", [](void* self) -> uint32_t {
        static_cast<CWinDownloader*>(self)->Run();
        return 0;
      }) {}

CWinDownloader::~CWinDownloader() {
  stop_.Stop();
  download_internal::AbortBinding(bind_.get());
  // worker_, the last member, goes first: its destructor waits for a worker
  // that was started and releases one that never was.
}

void CWinDownloader::Start() {
  // Progress notices go straight from the service to the owner, so the bind
  // callback holds the same guard as every other report.
  download_internal::SetBindTarget(bind_.get(), [this](int32_t code, double value, const wchar_t* text,
                                                       DownloadCause cause) {
    Report(code, value, text, cause);
  });
  worker_.Resume();
}

int64_t CWinDownloader::DownloadedBytes() const {
  // The POSIX stand-in for the service writes "<path>.dltmp" first.
  const int64_t pending = download_internal::FileSize(Utils::NarrowPath(path_ + L".dltmp"));
  return std::max<int64_t>({download_internal::FileSize(Utils::NarrowPath(path_)), pending, 0});
}

const wchar_t* CWinDownloader::CheckPackage(const std::wstring& final_url) {
  std::shared_ptr<download_signature::Verifier> verifier;
  if (!publicKeys_.empty()) {
    verifier = download_internal::MakeVerifier(publicKeys_, FetchSignature(final_url));
    if (verifier->early_verdict() != download_signature::Verdict::kValid) return kWinSignatureFailReason;
  }
  // The MD5 is always taken: the package is compared with it once more when
  // it is started. The SHA-256 only for a pinned one.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(Utils::NarrowPath(path_).c_str(), "rb"), &std::fclose);
  Utils::Digest md5(Utils::Digest::Algorithm::kMd5);
  std::optional<Utils::Digest> sha256;
  if (!pinnedSha256_.empty()) sha256.emplace(Utils::Digest::Algorithm::kSha256);
  std::vector<char> block(1 << 20);
  size_t n = 0;
  while (file && (n = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
    md5.Update(block.data(), n);
    if (sha256) sha256->Update(block.data(), n);
    if (verifier) verifier->Update(block.data(), n);
  }
  const bool read = file && !std::ferror(file.get());
  checkedMd5_ = read ? md5.HexFinal() : std::string();
  if (sha256 && (!read || sha256->HexFinal() != pinnedSha256_)) return kWinSha256MismatchReason;
  if (verifier && (!read || verifier->Finish() != download_signature::Verdict::kValid))
    return kWinSignatureFailReason;
  return nullptr;
}

// Where the service's last transfer ended. Wine's service names no redirect,
// so when it named none a header request asks (only with keys set: nothing
// else needs the final URL).
std::wstring CWinDownloader::FinalUrl(const std::wstring& source) {
  const std::wstring named = download_internal::FinalUrl(bind_.get());
  if (publicKeys_.empty() || named != source) return named;
  const std::string resolved = CurlClient::GetRealUrl_Str(Utils::ToMultiByte(source, Utils::kCodePageUtf8));
  return Utils::ToWide(resolved, Utils::kCodePageUtf8);
}

std::string CWinDownloader::FetchSignature(const std::wstring& final_url) {
  const std::wstring signature_path = path_ + L".minisig";
  std::unique_ptr<CBindCallback, void (*)(CBindCallback*)> bind(download_internal::NewBindCallback(),
                                                                 &download_internal::DeleteBindCallback);
  std::string text;
  // Any failure means no signature: the package itself just came from there.
  if (download_internal::DownloadToFile(SourceUrl(final_url + L".minisig"), signature_path, bind.get()) ==
      download_internal::kResultOk) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(Utils::NarrowPath(signature_path).c_str(), "rb"),
                                               &std::fclose);
    if (file) {
      text.resize(download_internal::kMaxSignatureBytes + 1);
      text.resize(std::fread(text.data(), 1, text.size(), file.get()));
      if (text.size() > download_internal::kMaxSignatureBytes) text.clear();
    }
  }
  Utils::DeleteFileAt(signature_path);
  return text;
}

std::wstring CWinDownloader::SourceUrl(const std::wstring& url) {
  if (url.rfind(L"file:///", 0) == 0) return url;
  return Utils::UrlEscape(url);
}

void CWinDownloader::Report(int32_t code, double value, const wchar_t* text, DownloadCause cause) {
  if (stop_.stopping() || !callback_) return;
  callback_(code, value, text, cause);
}

void CWinDownloader::Run() {
  download_internal::InitializeThreadCom();
  Report(DL_CODE_START, 1.0, L"");
  // The configured URL, then each mirror: a source whose attempts all fail
  // hands over to the next one (the service keeps no partial data of ours,
  // so the next one starts from the beginning).
  std::vector<std::wstring> sources{url_};
  sources.insert(sources.end(), mirrorUrls_.begin(), mirrorUrls_.end());
  int32_t result = download_internal::kResultFail;
  for (size_t index = 0; index < sources.size() && !stop_.stopping(); ++index) {
    if (index > 0) DEBUG_LOG(L"CWinDownloader: trying the next source %s", sources[index]);
    const std::wstring source = SourceUrl(sources[index]);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      result = download_internal::DownloadToFile(source, path_, bind_.get());
      if (stop_.stopping() && result != download_internal::kResultOk) {
        // Aborted because the downloader is going away: a service that wrote
        // straight into the destination leaves half a file there.
        Utils::DeleteFileAt(path_);
        break;
      }
      const wchar_t* rejected = result == download_internal::kResultOk ? CheckPackage(FinalUrl(source)) : nullptr;
      if (rejected) {
        // A package that is not the one asked for is not left behind.
        Utils::DeleteFileAt(path_);
        Report(DL_CODE_REASON, 0.0, rejected);
        Report(DL_CODE_FAIL, 0.0, kUrlDownloadToFileText,
               rejected == kWinSignatureFailReason ? DownloadCause::kSignature : DownloadCause::kNotPinned);
        download_internal::UninitializeThreadCom();
        return;
      }
      if (result == download_internal::kResultOk) {
        Report(DL_CODE_SUCCESS, 0.0, kUrlDownloadToFileText);
        download_internal::UninitializeThreadCom();
        return;
      }
      if (!stop_.Pause(kPauseMs)) break;
    }
  }
  Report(DL_CODE_FAIL, static_cast<double>(result), kUrlDownloadToFileText,
         download_internal::CauseOfSystemResult(result, Utils::FolderPart(path_)));
  download_internal::UninitializeThreadCom();
}
