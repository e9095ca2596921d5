// The single-stream downloader: the HTTP client in a retry loop on one
// worker thread, then a check of the file against the MD5 digest that the
// final URL carries as the path segment before the file name (and against a
// pinned SHA-256 when one is given). The digests are taken while the file is
// written, on a thread of their own.
//
// Sources: the configured URL, then the mirrors of the options, in order.
// When one fails (no connection, an error status, cuts the budget does not
// mend) the transfer goes on from the next one that leads to the same package
// (the MD5 in its final URL and the size of the first), from the bytes
// already written; only when the last one fails is the download failed.
//
// Partial data survives the process: it is kept with a record of what it
// belongs to (see resume_store.h) and resumed by a later downloader of the
// same URL and pinned digest when the server still describes the same file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/curl_client.h"
#include "download/downloader.h"
#include "download/file_digester.h"
#include "download/resume_store.h"
#include "download/worker_slot.h"

class CCurlDownloader : public CDownloader {
 public:
  // Deletes partial data of an earlier run unless it was made for the same
  // URL and pinned digest.
  CCurlDownloader(DownloadCallback callback, const std::wstring& url, const std::wstring& path,
                  const DownloadOptions& options = {});
  // Stops a running transfer and waits for the worker; no code is reported
  // after destruction has begun. Partial data in a partial folder of its own
  // stays for a later run; beside the destination it is deleted. Must not
  // run on the downloader's worker.
  ~CCurlDownloader() override;

  void Start() override;
  int64_t DownloadedBytes() const override;

  // Budget of one Start: a partial-file error (18) costs one unit, any other
  // failure two; the download fails when it drops below one.
  static constexpr int kBudget = 12;
  static constexpr int kPauseMs = 500;

 private:
  static void dlThreadFun(CCurlDownloader* self);
  static void ForwardProgress(void* owner, double speed, double unused, double percent);
  void Report(int32_t code, double value, const wchar_t* text, DownloadCause cause = DownloadCause::kNone);
  // Sleeps |ms| unless destruction begins; false when it has.
  int OnResolved();
  // Fetches the signature for the resolved URL once and hands its verifier
  // to the digest thread; 0, CurlClient::kBadSignature, or a libcurl code.
  int PrepareSignature();
  void FailSignature();
  void CheckDigest();
  void DiscardPartialData();
  void Fail(int code);
  bool NextSource();

  const DownloadCallback callback_;
  const std::wstring path_;
  const std::wstring url_;
  const DownloadOptions options_;
  const download_internal::ResumeStore store_;
  download_internal::FileDigester digester_;
  CurlClient client_;
  bool retried_ = false;
  size_t source_ = 0;         // index in sources_ of the one in use
  std::vector<std::wstring> sources_;  // the configured URL, then the mirrors
  std::string packageMd5_;   // of the package the first resolved source described
  int64_t packageSize_ = -1;
  bool recordWritten_ = false;  // by this downloader, for the file the client resolved
  std::string signatureUrl_;    // the URL whose signature was fetched
  bool signatureUsable_ = false;
  download_internal::StopSignal stop_;
  download_internal::WorkerSlot worker_;  // last: it is joined before the rest goes
};
