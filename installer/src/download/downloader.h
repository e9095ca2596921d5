// The contract every package downloader keeps: one operation, Start, and a
// callback that receives start, progress, the final outcome and diagnostic
// reasons.
//
// Order of the codes within one Start: DL_CODE_START first; then any number of
// DL_CODE_PROGRESS; then at most one DL_CODE_REASON; then exactly one of
// DL_CODE_SUCCESS, DL_CODE_FAIL or DL_CODE_RETRY. A downloader sends
// DL_CODE_RETRY at most once in its life; the owner answers it by calling
// Start again (it may do so from inside the callback).
//
// The callback runs on one of the downloader's own worker threads, never on
// the thread that called Start; the worker continues only after it returns.
// The segmented downloader may call it from two threads at once.
//
// DL_CODE_FAIL and DL_CODE_RETRY carry the typed cause of the failure
// (download_cause.h) beside their value and text; every other code carries
// DownloadCause::kNone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/download_cause.h"
#include "download/package_signature.h"

// |text| lives only for the call.
using DownloadCallback =
    std::function<void(int32_t code, double value, const wchar_t* text, DownloadCause cause)>;

// Receives the HTTP status of a header request whose status is outside 200 to
// 399 (0 when the request itself failed), on the downloader's worker thread.
using SizeFailureCallback = std::function<void(long status)>;

// What a downloader takes from its owner besides the URL and the path.
struct DownloadOptions {
  // False when libcurl's global set-up failed: the segmented downloader then
  // fails at once instead of using it.
  bool curl_ready = true;
  // Told of every failed size query of the curl downloaders; may be empty.
  SizeFailureCallback on_size_failure;
  // Where partial data and its resume record are kept between runs; empty:
  // beside the destination, and then a final failure deletes it, so the
  // destination's folder is left as it was found.
  std::wstring partial_folder;
  // 64 lower-case hexadecimal characters, or empty: the package must have
  // this SHA-256 as well as the MD5 its URL carries.
  std::string pinned_sha256;
  // The publisher's public keys. When there is any, the package must come
  // with "<final URL>.minisig", a signature by one of them, checked while the
  // package is written; without one the download fails (kSignature).
  std::vector<download_signature::PublicKey> publisher_keys;
  // Further URLs of the same package, tried in order after the configured
  // one when it fails (each with its own redirects); a mirror whose final
  // URL carries another MD5, or that names another size, is skipped.
  std::vector<std::wstring> mirror_urls;
};

// Which downloader fetches the package.
enum class DownloadType {
  kSingleStream,   // CCurlDownloader: one stream with resume
  kSystemService,  // CWinDownloader: the system download service
  kSegmented,      // CMTCurlDownloader: two parallel byte ranges
};

// The DownloadType setting: 2 the system download service, 3 the segmented
// downloader, every other value the single stream.
DownloadType DownloadTypeFromSetting(int value);

enum DownloadCode : int32_t {
  DL_CODE_START = 1001,     // 1.0, empty text
  DL_CODE_PROGRESS = 1002,  // fraction of the whole file, 0.0 to 1.0
  DL_CODE_SUCCESS = 1003,   // 0.0, "LibCurl" or "URLDownloadToFile"
  DL_CODE_FAIL = 1004,      // the underlying error number
  DL_CODE_RETRY = 1005,     // the underlying error number (0.0 after a digest mismatch)
  DL_CODE_REASON = 1006,    // 0.0, a reason text about the digest check
};

// Texts that travel with the codes.
extern const wchar_t kLibCurlText[];            // "LibCurl"
extern const wchar_t kUrlDownloadToFileText[];  // "URLDownloadToFile"

// Reason texts of a package that does not match its pinned SHA-256.
extern const wchar_t kSha256MismatchReason[];    // "curl文件sha256校验失败"
extern const wchar_t kMtSha256MismatchReason[];  // "mtcurl文件sha256校验失败"
extern const wchar_t kWinSha256MismatchReason[]; // "URLDownloadToFile文件sha256校验失败"

// Reason texts of a package whose signature is missing, malformed, by a key
// we do not know, or does not match its bytes.
extern const wchar_t kSignatureFailReason[];     // "curl文件签名校验失败"
extern const wchar_t kMtSignatureFailReason[];   // "mtcurl文件签名校验失败"
extern const wchar_t kWinSignatureFailReason[];  // "URLDownloadToFile文件签名校验失败"

class CDownloader {
 public:
  virtual ~CDownloader() = default;
  // Begins the download, or begins it again after DL_CODE_RETRY. Returns at
  // once; the work runs on threads the downloader owns.
  virtual void Start() = 0;
  // Bytes of the package on disk so far (partial data of this or an earlier
  // run included); safe from any thread.
  virtual int64_t DownloadedBytes() const = 0;
  // The MD5 (32 lower-case hex characters) of the package's bytes as they
  // were checked, set before DL_CODE_SUCCESS is reported; the owner reads it
  // from that report's callback. Whoever starts the package compares it
  // with a reading of the file held open until the package runs, so a file
  // put in its place after the check never runs (it would need the same
  // MD5 as a given file: a second preimage, which nobody can make). The MD5
  // is the digest every download takes anyway; a second one would cost
  // every download a third of a core. Empty when the digest could not be
  // taken.
  std::string checked_md5() const { return checkedMd5_; }

 protected:
  // Set by the downloader before it reports DL_CODE_SUCCESS.
  std::string checkedMd5_;
};

std::unique_ptr<CDownloader> CreateDownloader(DownloadType type, DownloadCallback callback,
                                              const std::wstring& url, const std::wstring& path,
                                              const DownloadOptions& options = {});
