// The server's certificate checked before anything is sent to it, the same
// way on every system.
//
// On Windows libcurl's TLS layer (Schannel) leaves the certificate check to
// the system's automatic validation. Windows carries it out; Wine accepts any
// certificate that way, so there a self-signed, expired or wrong-host server
// got the request and delivered the package. The check here asks the
// system's chain engine itself (the certificate of the live connection,
// chained to a root of the system's root store, then the SSL policy with the
// host name), which Windows and Wine both carry out. On Linux the TLS layer
// (OpenSSL) checks chain and host name itself and this adds nothing.
//
//   CURL* handle = curl_easy_init();
//   Utils::CheckServerCertificates(handle);
//   CURLcode result = Utils::CertificateResult(curl_easy_perform(handle));
//   // CURLE_PEER_FAILED_VERIFICATION when a server's certificate was refused
#pragma once

#include <curl/curl.h>

namespace Utils {

// Makes every request of |handle| (redirected ones included) check the
// server's certificate once the connection is up, before the request is
// sent; a refused certificate stops the transfer. Also clears this thread's
// refusal mark. Uses the handle's pre-request callback.
CURLcode CheckServerCertificates(CURL* handle);

// The result of a transfer performed on this thread after
// CheckServerCertificates: CURLE_PEER_FAILED_VERIFICATION when the check
// stopped it, as the TLS layer itself reports an untrusted server; |result|
// otherwise.
CURLcode CertificateResult(CURLcode result);

}  // namespace Utils
