#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <memory>
#include <string>

#include "utils/debug_log.h"
#include "utils/server_certificate.h"
#include "utils/text.h"

namespace Utils::internal {

namespace {

struct ChainDeleter {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
struct CertDeleter {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};

}  // namespace

bool ServerCertificateTrusted(CURL* handle, const std::string& host) {
  const curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
      session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals) {
    DEBUG_LOG(L"no TLS session to check");
    return false;
  }
  auto* context = static_cast<CtxtHandle*>(session->internals);
  PCCERT_CONTEXT received = nullptr;
  const SECURITY_STATUS status = QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received);
  if (status != SEC_E_OK || !received) {
    DEBUG_LOG(L"no server certificate: 0x%08x", static_cast<unsigned>(status));
    return false;
  }
  std::unique_ptr<const CERT_CONTEXT, CertDeleter> cert(received);

  // The chain from the server's certificate (with the intermediates it sent,
  // which come in the certificate's store) to a root of the system's store,
  // for server authentication.
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH), const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO),
                    const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = ARRAYSIZE(usages);
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  // Revocation is left to the TLS layer, which checks it best-effort.
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cert->hCertStore, &chain_para, 0, nullptr, &built) ||
      !built) {
    DEBUG_LOG(L"no certificate chain: %lu", GetLastError());
    return false;
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter> chain(built);

  // The SSL policy: a trusted root, every certificate in its validity
  // period, and the host name among the names of the server's certificate.
  std::wstring server_name = Utils::Utf8ToWide(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = server_name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS verdict{};
  verdict.cbSize = sizeof verdict;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict)) {
    DEBUG_LOG(L"certificate policy not checked: %lu", GetLastError());
    return false;
  }
  if (verdict.dwError != 0) {
    DEBUG_LOG(L"certificate refused: 0x%08x (chain status 0x%08x)", static_cast<unsigned>(verdict.dwError),
              static_cast<unsigned>(chain->TrustStatus.dwErrorStatus));
    return false;
  }
  return true;
}

}  // namespace Utils::internal
