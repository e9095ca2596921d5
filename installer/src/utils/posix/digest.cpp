#include "utils/digest.h"

#include <openssl/evp.h>

namespace Utils {

class Digest::Impl {
 public:
  explicit Impl(Algorithm algorithm) {
    const EVP_MD* type = algorithm == Algorithm::kSha256 ? EVP_sha256() : EVP_md5();
    ok = context && EVP_DigestInit_ex(context, type, nullptr) == 1;
  }
  ~Impl() { EVP_MD_CTX_free(context); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = false;
};

Digest::Digest(Algorithm algorithm) : impl_(std::make_unique<Impl>(algorithm)) {}
Digest::~Digest() = default;

bool Digest::ok() const { return impl_ && impl_->ok; }

void Digest::Update(const void* data, size_t size) {
  if (ok() && EVP_DigestUpdate(impl_->context, data, size) != 1) impl_->ok = false;
}

std::string Digest::HexFinal() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (!ok() || EVP_DigestFinal_ex(impl_->context, digest, &length) != 1) return {};
  impl_->ok = false;
  return HexText(digest, length);
}

}  // namespace Utils
