/*
 * Fetches the detached signature that sits beside a package and wraps it in a verifier.
 * FetchSignature collects the body through Collect into the caller's string, capped at
 * kMaxSignatureBytes. An error status or an oversized body becomes code 0 with empty text, so a
 * nonzero code only means a transport failure. MakeVerifier builds the verifier from that text and
 * logs any early verdict other than valid.
 */
#include "download/signature_source.h"

#include <curl/curl.h>

#include "download/curl_client.h"
#include "utils/debug_log.h"
#include "utils/text.h"

namespace download_internal {
namespace {

size_t Collect(char* data, size_t size, size_t count, void* out) {
  auto* text = static_cast<std::string*>(out);
  const size_t bytes = size * count;
  // Taking fewer bytes than offered makes libcurl stop with CURLE_WRITE_ERROR. Example: with 65536
  // bytes already held, even a 1-byte chunk is refused.
  if (text->size() + bytes > kMaxSignatureBytes) return 0;  // ends the transfer with a write error
  text->append(data, bytes);
  return bytes;
}

}  // namespace

int FetchSignature(const std::string& package_url, std::string* text) {
  // Cleared first, so every early return leaves no body from an earlier call.
  text->clear();
  CurlHandle handle(curl_easy_init());
  if (!handle) return CurlClient::kNoHandle;
  const std::string url = package_url + ".minisig";
  CURL* h = handle.get();
  // The setopt results are OR-ed, so any failing option makes the value nonzero and the transfer
  // is never started.
  int code = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  code |= curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  code |= curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  code |= curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  code |= curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
  code |= curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
  code |= curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  code |= curl_easy_setopt(h, CURLOPT_WRITEDATA, text);
  code |= ApplyNetworkOptions(h, url);
  if (code != 0) return code;
  code = curl_easy_perform(h);
  DEBUG_LOG(L"signature %s: %d, %d bytes", Utils::ToWide(url, Utils::kCodePageUtf8), code,
            static_cast<int>(text->size()));
  // An error status or an oversized body is an answer: there is no usable
  // signature. Only a server that could not be reached is worth retrying.
  if (code == CURLE_HTTP_RETURNED_ERROR || code == CURLE_WRITE_ERROR) {
    text->clear();
    return 0;
  }
  // A failed transfer may have left part of a body behind; clearing it keeps the text empty on
  // every nonzero return.
  if (code != 0) text->clear();
  return code;
}

std::shared_ptr<download_signature::Verifier> MakeVerifier(const std::vector<download_signature::PublicKey>& keys,
                                                           const std::string& text) {
  auto verifier = std::make_shared<download_signature::Verifier>(keys, text);
  if (verifier->early_verdict() != download_signature::Verdict::kValid)
    DEBUG_LOG(L"signature unusable: %s",
              Utils::ToWide(download_signature::VerdictName(verifier->early_verdict()), Utils::kCodePageUtf8));
  return verifier;
}

}  // namespace download_internal
