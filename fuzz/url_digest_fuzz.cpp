// The digest a download URL carries in its path, the URL escaping and the
// URL as libcurl gets it, on any text.
#include <string>

#include "download/curl_client.h"
#include "fuzz_support.h"
#include "utils/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const std::string digest = Utils::UrlMd5(url);
  FUZZ_CHECK(digest.find('/') == std::string::npos);
  FUZZ_CHECK(digest.empty() || url.find("/" + digest + "/") != std::string::npos);

  const std::wstring wide = Utils::Utf8ToWide(url);
  for (wchar_t c : Utils::UrlEscape(wide)) FUZZ_CHECK(c >= 33 && c <= 126);
  CurlClient::RequestUrl(wide);
  return 0;
}
