// The publisher's signature on a package: minisign's detached format, checked
// with Ed25519 against one of the public keys the installer carries.
//
// A public key is the base64 line of a minisign public key file: "Ed", an
// 8-byte key id and the 32-byte Ed25519 key. A signature file has four lines:
//
//   untrusted comment: <anything>
//   base64("Ed" or "ED", key id, 64-byte signature)
//   trusted comment: <text>
//   base64(64-byte signature of the signature above followed by <text>)
//
// "ED" signs the BLAKE2b-512 digest of the file, "Ed" (the older form) the
// file itself. Both are checked as the bytes arrive, with no copy of the file
// kept and no second pass: the older form's Ed25519 check needs only the hash
// SHA-512(R || A || file), which streams as well once the signature is known.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace download_signature {

struct PublicKey {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> key{};
};

// One key line (surrounding spaces allowed); nullopt unless it is the base64
// of exactly "Ed" + id + key.
std::optional<PublicKey> ParsePublicKey(std::string_view line);

// A comma-separated list of key lines, as the configuration gives it (empty
// items are skipped). False with |bad| set to the first malformed item.
bool ParsePublicKeyList(std::string_view list, std::vector<PublicKey>* keys, std::string* bad);

// Line of a minisign public key file for |key| (base64, no newline).
std::string FormatPublicKey(const PublicKey& key);

enum class Verdict {
  kValid,
  kMalformed,       // not a signature file in minisign's format
  kUnknownKey,      // signed with a key that is not among ours
  kBadComment,      // the trusted comment's own signature does not hold
  kMismatch,        // the file's bytes are not the ones that were signed
};

const char* VerdictName(Verdict verdict);

// Checks one file's bytes against a signature file. Not thread-safe; one
// thread feeds it the file from the first byte to the last.
class Verifier {
 public:
  // |signature_file| is the whole text of the .minisig file.
  Verifier(const std::vector<PublicKey>& keys, std::string_view signature_file);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  // The verdict known before any byte of the file: kValid means only that the
  // signature file is well formed, made with one of our keys and its trusted
  // comment holds.
  Verdict early_verdict() const { return early_; }
  const std::string& trusted_comment() const { return trustedComment_; }

  // Starts the file again from its first byte.
  void Reset();
  void Update(const void* data, size_t size);
  // The final verdict for the bytes fed since construction or Reset.
  Verdict Finish();

 private:
  struct State;

  Verdict early_ = Verdict::kMalformed;
  bool prehashed_ = false;
  PublicKey key_;
  std::array<uint8_t, 64> signature_{};
  std::string trustedComment_;
  std::unique_ptr<State> state_;
};

}  // namespace download_signature
