#include "utils/digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace Utils {

class Digest::Impl {
 public:
  explicit Impl(Algorithm algorithm) {
    const wchar_t* id = algorithm == Algorithm::kSha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_MD5_ALGORITHM;
    length = algorithm == Algorithm::kSha256 ? 32 : 16;
    ok = BCryptOpenAlgorithmProvider(&provider, id, nullptr, 0) >= 0 &&
         BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  }
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
    if (provider) BCryptCloseAlgorithmProvider(provider, 0);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG length = 16;
  bool ok = false;
};

Digest::Digest(Algorithm algorithm) : impl_(std::make_unique<Impl>(algorithm)) {}
Digest::~Digest() = default;

bool Digest::ok() const { return impl_ && impl_->ok; }

void Digest::Update(const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // BCryptHashData takes a 32-bit length.
  while (ok() && size > 0) {
    const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (BCryptHashData(impl_->hash, const_cast<PUCHAR>(bytes), piece, 0) < 0) impl_->ok = false;
    bytes += piece;
    size -= piece;
  }
}

std::string Digest::HexFinal() {
  unsigned char digest[32];
  if (!ok() || BCryptFinishHash(impl_->hash, digest, impl_->length, 0) < 0) return {};
  impl_->ok = false;
  return HexText(digest, impl_->length);
}

}  // namespace Utils
