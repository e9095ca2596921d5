#include "download/curl_client.h"

namespace download_internal {

// libcurl itself follows http_proxy, https_proxy, all_proxy and no_proxy on
// POSIX systems, which is where their users set a proxy; nothing to add.
std::string SystemProxyFor(const std::string& url) { return {}; }

}  // namespace download_internal
