/*
 * Implements Digest on Windows. Impl chooses the backend and records the digest length at
 * construction; Update feeds bytes, Final yields the digest once, and HexFinal formats it. Every
 * failure clears the ok flag, after which Update does nothing and Final returns an empty vector,
 * so a second Final also returns empty.
 */
#include "utils/digest.h"

#include <windows.h>
#include <bcrypt.h>
#include <sodium.h>

namespace Utils {

// MD5 and SHA-256 from the system (CNG); BLAKE2b-512, which CNG does not
// offer, from libsodium.
class Digest::Impl {
 public:
  explicit Impl(Algorithm algorithm) {
    if (algorithm == Algorithm::kBlake2b512) {
      // libsodium's largest generic hash size, 64 bytes, which is the 512-bit length.
      length = crypto_generichash_BYTES_MAX;
      blake2b = std::make_unique<crypto_generichash_state>();
      // sodium_init returns 1 when already initialised and -1 on failure, hence the test for >= 0.
      ok = sodium_init() >= 0 && crypto_generichash_init(blake2b.get(), nullptr, 0, length) == 0;
      return;
    }
    const wchar_t* id = algorithm == Algorithm::kSha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_MD5_ALGORITHM;
    length = algorithm == Algorithm::kSha256 ? 32 : 16;
    // CNG calls return an NTSTATUS, where a negative value means failure.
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
  std::unique_ptr<crypto_generichash_state> blake2b;
  ULONG length = 16;
  bool ok = false;
};

Digest::Digest(Algorithm algorithm) : impl_(std::make_unique<Impl>(algorithm)) {}
Digest::~Digest() = default;

bool Digest::ok() const { return impl_ && impl_->ok; }

void Digest::Update(const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (ok() && impl_->blake2b) {
    if (crypto_generichash_update(impl_->blake2b.get(), bytes, size) != 0) impl_->ok = false;
    return;
  }
  // BCryptHashData takes a 32-bit length.
  while (ok() && size > 0) {
    // Pieces of 0x40000000 bytes always fit the 32-bit ULONG; e.g. 3 GiB takes three calls.
    const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (BCryptHashData(impl_->hash, const_cast<PUCHAR>(bytes), piece, 0) < 0) impl_->ok = false;
    bytes += piece;
    size -= piece;
  }
}

std::vector<unsigned char> Digest::Final() {
  std::vector<unsigned char> digest(impl_ ? impl_->length : 0);
  if (!ok()) return {};
  // ok is cleared before finishing, so the hash object is never finished twice.
  impl_->ok = false;
  const bool done = impl_->blake2b
                        ? crypto_generichash_final(impl_->blake2b.get(), digest.data(), digest.size()) == 0
                        : BCryptFinishHash(impl_->hash, digest.data(), impl_->length, 0) >= 0;
  return done ? digest : std::vector<unsigned char>();
}

std::string Digest::HexFinal() {
  const std::vector<unsigned char> digest = Final();
  return digest.empty() ? std::string() : HexText(digest.data(), digest.size());
}

}  // namespace Utils
