#include "utils/server_certificate.h"

#include <string>

#include "utils/debug_log.h"
#include "utils/text.h"

namespace Utils {
namespace internal {
// True when the certificate of |handle|'s live TLS connection chains to a
// trusted root and names |host|; true when this system's TLS layer needs no
// help. Platform part (posix/ or win32/).
bool ServerCertificateTrusted(CURL* handle, const std::string& host);
}  // namespace internal

namespace {

// Transfers run synchronously on their thread, so the mark of a refusal is
// kept per thread.
thread_local bool t_refused = false;

struct UrlParts {
  std::string scheme;
  std::string host;
};

UrlParts CurrentUrl(CURL* handle) {
  UrlParts parts;
  const char* url = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return parts;
  CURLU* parsed = curl_url();
  if (!parsed) return parts;
  if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &text, 0) == CURLUE_OK) parts.scheme = text;
    curl_free(text);
    text = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &text, 0) == CURLUE_OK) parts.host = text;
    curl_free(text);
  }
  curl_url_cleanup(parsed);
  // An IPv6 address comes in brackets; certificates name it without them.
  if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  return parts;
}

int BeforeRequest(void* user, char*, char*, int, int) {
  CURL* handle = static_cast<CURL*>(user);
  const UrlParts url = CurrentUrl(handle);
  if (url.scheme != "https") return CURL_PREREQFUNC_OK;
  if (internal::ServerCertificateTrusted(handle, url.host)) return CURL_PREREQFUNC_OK;
  DEBUG_LOG(L"the certificate of %s is not trusted", Utils::Utf8ToWide(url.host));
  t_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace

CURLcode CheckServerCertificates(CURL* handle) {
  t_refused = false;
  CURLcode code = curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &BeforeRequest);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_PREREQDATA, handle);
  return code;
}

CURLcode CertificateResult(CURLcode result) {
  return t_refused && result == CURLE_ABORTED_BY_CALLBACK ? CURLE_PEER_FAILED_VERIFICATION : result;
}

}  // namespace Utils
