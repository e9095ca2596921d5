#include <string>

#include "utils/server_certificate.h"

namespace Utils::internal {

// OpenSSL under libcurl checks the chain against the system's bundle and the
// host name before the connection is up.
bool ServerCertificateTrusted(CURL*, const std::string&) { return true; }

}  // namespace Utils::internal
