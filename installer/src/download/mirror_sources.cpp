/*
 * Checks one package source with a header request before any bytes are taken from it, and sorts
 * transfer failures into those that move on to the next source and those retried on the same one.
 */
#include "download/mirror_sources.h"

#include <curl/curl.h>

#include "download/curl_client.h"
#include "utils/debug_log.h"
#include "utils/text.h"

namespace download_internal {

std::optional<SourceAnswer> ProbeSource(const std::string& request_url, const std::string& md5, int64_t size,
                                        int64_t minimum_size) {
  // A failed header request returns nullopt without a trace line.
  CurlHandle handle(CurlClient::Head(request_url));
  if (!handle) return std::nullopt;
  SourceAnswer answer;
  answer.final_url = CurlClient::GetRealUrl(handle.get());
  long status = 0;
  curl_off_t length = -1;
  // A status that cannot be read is left at 0, which the range check below rejects.
  if (curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  // When the length cannot be read, size stays -1.
  if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) answer.size = length;
  CurlClient::GetValidators(handle.get(), &answer.etag, &answer.last_modified);
  const std::wstring wide_url = Utils::ToWide(request_url, Utils::kCodePageUtf8);
  // Any status from 200 to 399 passes, so a redirect left on the final hop still counts.
  if (status < 200 || status > 399 || answer.final_url.empty() || answer.size < minimum_size) {
    DEBUG_LOG(L"source %s not usable: status %d, size %lld", wide_url, static_cast<int>(status),
              static_cast<long long>(answer.size));
    return std::nullopt;
  }
  // An empty md5 skips this check.
  if (!md5.empty() && (Utils::UrlMd5(answer.final_url) != md5 || answer.size != size)) {
    DEBUG_LOG(L"mirror %s skipped: another package (%s, %lld bytes)", wide_url,
              Utils::ToWide(answer.final_url, Utils::kCodePageUtf8), static_cast<long long>(answer.size));
    return std::nullopt;
  }
  return answer;
}

bool SourceFailed(int code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    // Any code not listed, such as a cut transfer, returns false, so the same source is retried.
    case CurlClient::kNoUsableSize:
      return true;
    default:
      return false;
  }
}

}  // namespace download_internal
