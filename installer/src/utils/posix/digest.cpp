#include "utils/digest.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <string>

#include "utils/debug_log.h"
#include "utils/posix/find_symbol.h"

namespace Utils {
namespace {

// libcrypto is loaded when the first digest is made, not linked: the
// digests belong to the downloads, and the library (a large one) would
// otherwise be mapped and relocated before the first window shows. libcurl
// needs the same library for TLS, so a download loads it in any case.
struct Crypto {
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_md5) md5 = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_blake2b512) blake2b512 = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
  bool loaded = false;
};

Crypto LoadCrypto() {
  Crypto c;
  // Never unloaded: OpenSSL keeps state for the whole process.
  void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    DEBUG_LOG(L"Digest: no digest can be made: %s", why ? why : "libcrypto.so.3 could not be loaded");
    return c;
  }
  std::string missing;
  c.loaded = FindSymbol(library, "EVP_MD_CTX_new", c.md_ctx_new, missing) &&
             FindSymbol(library, "EVP_MD_CTX_free", c.md_ctx_free, missing) &&
             FindSymbol(library, "EVP_md5", c.md5, missing) && FindSymbol(library, "EVP_sha256", c.sha256, missing) &&
             FindSymbol(library, "EVP_blake2b512", c.blake2b512, missing) &&
             FindSymbol(library, "EVP_DigestInit_ex", c.digest_init, missing) &&
             FindSymbol(library, "EVP_DigestUpdate", c.digest_update, missing) &&
             FindSymbol(library, "EVP_DigestFinal_ex", c.digest_final, missing);
  if (!c.loaded) DEBUG_LOG(L"Digest: libcrypto.so.3 has no %s; no digest can be made", missing);
  return c;
}

// Loaded by the first caller; safe from any thread.
const Crypto& TheCrypto() {
  static const Crypto crypto = LoadCrypto();
  return crypto;
}

}  // namespace

class Digest::Impl {
 public:
  explicit Impl(Algorithm algorithm) : crypto(TheCrypto()) {
    if (!crypto.loaded) return;
    context = crypto.md_ctx_new();
    const EVP_MD* type = algorithm == Algorithm::kSha256       ? crypto.sha256()
                         : algorithm == Algorithm::kBlake2b512 ? crypto.blake2b512()
                                                               : crypto.md5();
    ok = context && crypto.digest_init(context, type, nullptr) == 1;
  }
  ~Impl() {
    if (context != nullptr) crypto.md_ctx_free(context);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const Crypto& crypto;
  EVP_MD_CTX* context = nullptr;
  bool ok = false;
};

Digest::Digest(Algorithm algorithm) : impl_(std::make_unique<Impl>(algorithm)) {}
Digest::~Digest() = default;

bool Digest::ok() const { return impl_ && impl_->ok; }

void Digest::Update(const void* data, size_t size) {
  if (ok() && impl_->crypto.digest_update(impl_->context, data, size) != 1) impl_->ok = false;
}

std::vector<unsigned char> Digest::Final() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (!ok() || impl_->crypto.digest_final(impl_->context, digest, &length) != 1) return {};
  impl_->ok = false;
  return std::vector<unsigned char>(digest, digest + length);
}

std::string Digest::HexFinal() {
  const std::vector<unsigned char> digest = Final();
  return digest.empty() ? std::string() : HexText(digest.data(), digest.size());
}

}  // namespace Utils
