// Where a package's signature comes from: the file "<final URL>.minisig" beside
// the package on its server, fetched before the package so that a package
// without a usable signature is not downloaded at all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "download/package_signature.h"

namespace download_internal {

// A signature file is a few hundred bytes; anything larger is not one.
constexpr size_t kMaxSignatureBytes = 64 * 1024;

// Fetches "<package_url>.minisig" with the network settings of the downloads.
// 0 with |text| holding the body, or empty when the server answered an error
// status (no signature there) or sent more than kMaxSignatureBytes; otherwise
// the libcurl code of a server that could not be reached.
int FetchSignature(const std::string& package_url, std::string* text);

// The verifier of a fetched signature file; traces why one is unusable.
std::shared_ptr<download_signature::Verifier> MakeVerifier(const std::vector<download_signature::PublicKey>& keys,
                                                           const std::string& text);

}  // namespace download_internal
