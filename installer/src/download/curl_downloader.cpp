#include "download/curl_downloader.h"

#include <chrono>

#include "download/file_ops.h"
#include "download/signature_source.h"
#include "download/mirror_sources.h"
#include "utils/debug_log.h"
#include "utils/md5.h"
#include "utils/path.h"
#include "utils/text.h"

namespace {

constexpr wchar_t kNoDigestReason[] = L"curl获取url-md5失败";
constexpr wchar_t kDigestMismatchReason[] = L"curl文件md5校验失败";
constexpr char kKind[] = "single";

}  // namespace

CCurlDownloader::CCurlDownloader(DownloadCallback callback, const std::wstring& url,
                                 const std::wstring& path, const DownloadOptions& options)
    : callback_(std::move(callback)),
      path_(path),
      url_(url),
      options_(options),
      store_(path, options.partial_folder),
      // The SHA-256 only for a pinned one: the package is compared once more
      // with its MD5 when it is started.
      digester_({store_.PartPath()}, !options.pinned_sha256.empty()),
      client_(url, path, this, &CCurlDownloader::ForwardProgress, options.on_size_failure) {
  client_.set_partial_path(store_.PartPath());
  client_.set_digester(&digester_);
  client_.set_on_resolved([this] { return OnResolved(); });
  sources_.push_back(url);
  sources_.insert(sources_.end(), options.mirror_urls.begin(), options.mirror_urls.end());
  store_.KeepOnlyFor({kKind, CurlClient::RequestUrl(url), options.pinned_sha256});
}

CCurlDownloader::~CCurlDownloader() {
  stop_.Stop();
  client_.Stop();
  worker_.Join();
  if (store_.InDestinationFolder()) DiscardPartialData();
}

void CCurlDownloader::Start() {
  worker_.Launch(L"ABDEF", [this] { dlThreadFun(this); });
}

int64_t CCurlDownloader::DownloadedBytes() const {
  const int64_t partial = download_internal::FileSize(store_.PartPath());
  if (partial >= 0) return partial;
  return std::max<int64_t>(download_internal::FileSize(Utils::NarrowPath(path_)), 0);
}

void CCurlDownloader::Report(int32_t code, double value, const wchar_t* text, DownloadCause cause) {
  if (stop_.stopping() || !callback_) return;
  callback_(code, value, text, cause);
}

void CCurlDownloader::ForwardProgress(void* owner, double speed, double unused, double percent) {
  if (speed > 0.0 && percent <= 100.0)
    static_cast<CCurlDownloader*>(owner)->Report(DL_CODE_PROGRESS, percent / 100.0, L"");
}

// On the worker, after the header request and before the transfer: the
// partial file is kept only when the record says it belongs to the file the
// server now describes.
int CCurlDownloader::OnResolved() {
  download_internal::ResumeRecord current{kKind,
                                          CurlClient::RequestUrl(url_),
                                          options_.pinned_sha256,
                                          client_.realUrl(),
                                          static_cast<int64_t>(client_.totalLength()),
                                          client_.etag(),
                                          client_.lastModified()};
  if (packageSize_ < 0) {
    packageMd5_ = Utils::UrlMd5(current.final_url);
    packageSize_ = current.size;
  }
  const auto stored = store_.Load();
  // Across runs only a validator ties the bytes to the file, or the digest
  // in the final URL (which also ties bytes of one mirror to another's);
  // within this run the header request of the first attempt does.
  const bool trusted = stored && ((stored->SameFile(current) && (recordWritten_ || current.HasValidator())) ||
                                  stored->SamePackage(current));
  if (!trusted) {
    if (download_internal::FileSize(store_.PartPath()) > 0) DEBUG_LOG(L"partial data discarded: another file");
    DiscardPartialData();
    store_.Save(current);
  }
  recordWritten_ = true;
  client_.set_if_range(current.IfRange());
  return PrepareSignature();
}

int CCurlDownloader::PrepareSignature() {
  if (options_.publisher_keys.empty()) return 0;
  if (signatureUrl_ != client_.realUrl()) {
    std::string text;
    const int code = download_internal::FetchSignature(client_.realUrl(), &text);
    if (code != 0) return code;
    auto verifier = download_internal::MakeVerifier(options_.publisher_keys, text);
    signatureUrl_ = client_.realUrl();
    signatureUsable_ = verifier->early_verdict() == download_signature::Verdict::kValid;
    // Kept bytes of an earlier run are read once more for the signature.
    if (signatureUsable_) digester_.SetVerifier(std::move(verifier));
  }
  return signatureUsable_ ? 0 : CurlClient::kBadSignature;
}

// No package is worth having without its signature: nothing is kept and
// nothing is retried.
void CCurlDownloader::FailSignature() {
  DiscardPartialData();
  Utils::DeleteFileAt(path_);
  Report(DL_CODE_REASON, 0.0, kSignatureFailReason);
  Report(DL_CODE_FAIL, static_cast<double>(CurlClient::kBadSignature), kLibCurlText, DownloadCause::kSignature);
}

void CCurlDownloader::DiscardPartialData() {
  digester_.Restart();
  store_.DeleteAll();
  recordWritten_ = false;
}

void CCurlDownloader::dlThreadFun(CCurlDownloader* self) {
  self->Report(DL_CODE_START, 1.0, L"");
  self->store_.PrepareFolder();
  int code = self->client_.Start();
  int budget = kBudget;
  while (code != 0) {
    if (self->stop_.stopping()) return;
    if (code == CurlClient::kBadSignature) {
      self->FailSignature();
      return;
    }
    budget -= code == CURLE_PARTIAL_FILE ? 1 : 2;
    DEBUG_LOG(L"CurlDownLoader Code=%d", code);
    if ((budget < 1 || download_internal::SourceFailed(code)) && self->NextSource()) {
      budget = kBudget;
      code = self->client_.Start();
      continue;
    }
    if (budget < 1) {
      self->Fail(code);
      return;
    }
    if (!self->stop_.Pause(kPauseMs)) return;
    code = self->client_.Start();
  }
  self->CheckDigest();
}

// Moves the client to the next source that leads to the package the first
// one described; false when none is left. A mirror asked before any source
// described the package defines it.
bool CCurlDownloader::NextSource() {
  while (source_ + 1 < sources_.size() && !stop_.stopping()) {
    ++source_;
    const std::string request_url = CurlClient::RequestUrl(sources_[source_]);
    if (packageSize_ >= 0 && packageMd5_.size() != 32) {
      DEBUG_LOG(L"mirrors not used: the package's URL carries no digest");
      return false;
    }
    if (packageSize_ >= 0 &&
        !download_internal::ProbeSource(request_url, packageMd5_, packageSize_,
                                        static_cast<int64_t>(CurlClient::kMinimumSize)))
      continue;
    DEBUG_LOG(L"going on from source %d", static_cast<int>(source_));
    client_.set_url(sources_[source_]);
    return true;
  }
  return false;
}

// A final failure keeps partial data worth resuming in a folder of its own;
// the destination's folder is left as it was found.
void CCurlDownloader::Fail(int code) {
  if (store_.InDestinationFolder() || !download_internal::WorthResuming(code) || store_.PartialBytes() == 0)
    DiscardPartialData();
  Report(DL_CODE_FAIL, static_cast<double>(code), kLibCurlText, client_.cause());
}

void CCurlDownloader::CheckDigest() {
  const download_internal::PackageDigests digests = digester_.Finish();
  const std::string expected = Utils::UrlMd5(client_.realUrl());
  // A digest thread that could not read the file leaves the MD5 to a
  // reading of the finished file; an unreadable file passes, as before.
  const download_internal::DigestJudgement judgement = download_internal::JudgeDigests(
      digests, options_.pinned_sha256, kSha256MismatchReason, expected, kDigestMismatchReason,
      Utils::NarrowPath(path_), !options_.publisher_keys.empty());
  if (judgement.bad_signature) {
    FailSignature();
    return;
  }
  const wchar_t* mismatch = judgement.mismatch;
  const DownloadCause cause = judgement.cause;
  if (mismatch) {
    // The bytes are wrong wherever they came from: the next attempt, if
    // any, starts clean. The file stays until the owner deletes it.
    DiscardPartialData();
    Report(DL_CODE_REASON, 0.0, mismatch);
    if (!retried_) {
      retried_ = true;
      Report(DL_CODE_RETRY, 0.0, kLibCurlText, cause);
    } else {
      Report(DL_CODE_FAIL, 0.0, kLibCurlText, cause);
    }
    return;
  }
  DiscardPartialData();  // the record; the partial file became the package
  if (expected.size() != 32) Report(DL_CODE_REASON, 0.0, kNoDigestReason);
  checkedMd5_ = digests.md5;
  Report(DL_CODE_SUCCESS, 0.0, kLibCurlText);
}
