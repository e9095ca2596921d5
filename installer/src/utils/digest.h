// Message digests over bytes that arrive in pieces: MD5 (the digest the
// download URL carries), SHA-256 (the optional pinned digest) and BLAKE2b-512
// (what a publisher's prehashed signature signs). The one digest
// implementation of the installer; Utils::FileMd5 is built on it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Utils {

class Digest {
 public:
  enum class Algorithm { kMd5, kSha256, kBlake2b512 };

  explicit Digest(Algorithm algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  // False when the system's digest could not be set up or an update failed;
  // HexFinal then returns empty text.
  bool ok() const;
  void Update(const void* data, size_t size);
  // Lower-case hexadecimal digest of everything given so far (32 characters
  // for MD5, 64 for SHA-256). Ends the digest: later calls return empty text.
  std::string HexFinal();
  // The digest's bytes (16, 32 or 64); empty when not ok(). Ends the digest
  // as HexFinal does.
  std::vector<unsigned char> Final();

  class Impl;  // the platform's digest, defined by the backend

 private:
  std::unique_ptr<Impl> impl_;
};

// Lower-case hexadecimal text of |size| bytes.
std::string HexText(const unsigned char* bytes, size_t size);

}  // namespace Utils
