/*
 * Posts one batch body to server_url_ with libcurl and sorts the outcome into four results. Send
 * builds a fresh handle per call and adds extra_headers_ plus an optional cookie. It sets a
 * timeout by limit and keeps a capped copy of the response body for diagnostics. It also asks the
 * process-wide finder set through SetProxyFinder for a proxy.
 */
#include "record_sender.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>

#include "diagnostic.h"
#include "utils/server_certificate.h"

namespace usage_collect {

const char kUserAgent[] = "KavrinCollect CPP SDK 0.9";

namespace {

// The full byte count is returned even past the cap, because returning less makes libcurl abort
// with a write error. With a cap of 100 and 80 bytes kept, a 50-byte chunk appends 20.
size_t KeepHead(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (answer->size() < kMaxQuotedAnswer)
    answer->append(data, std::min(bytes, kMaxQuotedAnswer - answer->size()));
  return bytes;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Atomic so SetProxyFinder can replace it while another thread's Send reads it; null means no
// proxy.
std::atomic<ProxyFinder> g_proxy_finder{nullptr};

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

void SetProxyFinder(ProxyFinder finder) { g_proxy_finder.store(finder); }

RecordSender::Result RecordSender::Send(const std::string& body, const std::string& cookie,
                                        Limit limit) const {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    Diagnostic("Couldn't initialize curl handle");
    return Result::kFailed;
  }
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      // The list is released before reset because append returns the same head once the list is
      // non-empty, and reset with that pointer would free the list just grown. A null return
      // leaves the list as it was and drops only that line.
      headers.release();
      headers.reset(grown);
    }
  };
  for (const auto& line : extra_headers_) add_header(line);
  if (!cookie.empty()) add_header("Cookie: " + cookie);

  std::string answer;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, server_url_.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so body must stay alive until curl_easy_perform returns.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, limit == Limit::kPatient ? kPatientSeconds : kUsualSeconds);
  // Keeps libcurl's timeout handling from using signals.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));  // checks stay on; an unreachable revocation server does not fail
  Utils::CheckServerCertificates(h);
  // Redirects are not followed, so a 3xx answer ends as kFailed.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, KeepHead);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Discard);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  std::string proxy;
  if (const ProxyFinder finder = g_proxy_finder.load()) proxy = finder(server_url_);
  if (!proxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());

  // Stays -1 when the transfer fails, so none of the status checks below match.
  long status = -1;
  curl_off_t uploaded = 0;
  const CURLcode result = Utils::CertificateResult(curl_easy_perform(h));
  if (result == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  } else {
    answer = curl_easy_strerror(result);
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  }
  // Only 200 counts; a 204 falls through to kFailed.
  if (status == 200) return Result::kAccepted;
  Diagnostic(std::string("KavrinCollect SDK send failed: ") + answer);
  if (status == 400 || status == 413 || status == 422) return Result::kRefused;
  // A server that answered anything else did not take the batch; one that
  // got the whole body and then went silent may have.
  if (result != CURLE_OK && uploaded >= static_cast<curl_off_t>(body.size()))
    return Result::kInDoubt;
  // A 503 answer gives kFailed, as does a connection failure with 0 bytes uploaded. A timeout
  // after all 500 of 500 bytes went up gives kInDoubt.
  return Result::kFailed;
}

}  // namespace usage_collect
