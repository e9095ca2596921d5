/*
 * Reads minisign public keys and signature files, and checks a file's bytes against them as the
 * bytes stream in. The free functions convert key lines to and from the 42-byte form "Ed" + id +
 * key. Verifier's constructor runs every check that needs no file bytes (format, key id lookup,
 * the trusted comment's signature) and stores the outcome in early_. Only when that outcome is
 * kValid do Reset, Update and Finish run a hash. For "ED" that hash is a BLAKE2b-512 digest
 * verified by libsodium. For "Ed" it is SHA-512 over R, A and the file, completed by an Ed25519
 * equation written out here.
 */
#include "download/package_signature.h"

#include <sodium.h>

#include <cstring>

#include "utils/digest.h"

namespace download_signature {
namespace {

// Algorithm tag (2 bytes), key id (8 bytes) and Ed25519 public key (32 bytes): 42 bytes, which is
// 56 base64 characters.
constexpr size_t kKeyBytes = 2 + 8 + 32;
// Algorithm tag, key id and a 64-byte Ed25519 signature: 74 bytes.
constexpr size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The function-local static runs sodium_init once, so every later call returns the cached result.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;  // thread-safe and idempotent
  return ready;
}

// Strips spaces and tabs from the front, and also a trailing '\r' from the back, so key lines and
// CRLF files compare cleanly.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Decodes |text| (standard base64 with padding) into exactly |size| bytes.
bool DecodeExact(std::string_view text, uint8_t* out, size_t size) {
  // Rejects text that is empty or too long for |size| before decoding. For 42 bytes the limit is 4
  // * (14 + 2) = 64 characters, while the exact encoding is 56.
  if (text.empty() || text.size() > 4 * (size / 3 + 2)) return false;
  // Three spare bytes let slightly longer input decode, so it is caught by the size check below
  // rather than by a buffer overrun.
  std::vector<uint8_t> buffer(size + 3);
  size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // The whole text must be consumed (no ignored characters) and must yield exactly |size| bytes.
  // For example, a valid 56-character key followed by "AAAA" yields 45 bytes and fails here.
  if (end != text.data() + text.size() || written != size) return false;
  std::memcpy(out, buffer.data(), size);
  return true;
}

// Splits on '\n' and drops one trailing '\r' per line. A final newline adds no empty line, so
// "a\nb\n" gives {"a", "b"}, while "a\n\nb" keeps the empty middle line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<PublicKey> ParsePublicKey(std::string_view line) {
  if (!SodiumReady()) return std::nullopt;
  uint8_t raw[kKeyBytes];
  if (!DecodeExact(Trim(line), raw, sizeof raw)) return std::nullopt;
  // Only the Ed25519 tag "Ed" is accepted for keys; the prehashed "ED" tag exists only for
  // signatures.
  if (raw[0] != 'E' || raw[1] != 'd') return std::nullopt;
  PublicKey key;
  std::memcpy(key.id.data(), raw + 2, key.id.size());
  std::memcpy(key.key.data(), raw + 10, key.key.size());
  return key;
}

// Fails all-or-nothing: on the first bad item |keys| is emptied again, even if earlier items
// parsed.
bool ParsePublicKeyList(std::string_view list, std::vector<PublicKey>* keys, std::string* bad) {
  keys->clear();
  while (true) {
    // When no comma remains, substr(0, npos) takes the rest of the list as the last item.
    const size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    // Blank items are skipped, so "k1, k2," yields two keys and "" yields none with true.
    if (!item.empty()) {
      auto key = ParsePublicKey(item);
      if (!key) {
        if (bad) *bad = std::string(item);
        keys->clear();
        return false;
      }
      keys->push_back(*key);
    }
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

std::string FormatPublicKey(const PublicKey& key) {
  uint8_t raw[kKeyBytes] = {'E', 'd'};
  std::memcpy(raw + 2, key.id.data(), key.id.size());
  std::memcpy(raw + 10, key.key.data(), key.key.size());
  // The encoded length includes the terminating NUL: 56 characters plus one for 42 bytes.
  char text[sodium_base64_ENCODED_LEN(kKeyBytes, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  return text;
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kValid: return "valid";
    case Verdict::kMalformed: return "malformed signature file";
    case Verdict::kUnknownKey: return "signed with an unknown key";
    case Verdict::kBadComment: return "trusted comment does not verify";
    case Verdict::kMismatch: return "the file does not match its signature";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

// blake2b is optional so that Reset can emplace a fresh digest for each pass over the file.
struct Verifier::State {
  // "ED": the digest that was signed, from the platform's digests (the
  // system's libcrypto on Linux takes it at about twice libsodium's speed).
  std::optional<Utils::Digest> blake2b;
  crypto_hash_sha512_state sha512;  // "Ed": SHA-512(R || A || file)
};

// early_ starts as kMalformed, so every bare return below leaves that verdict.
Verifier::Verifier(const std::vector<PublicKey>& keys, std::string_view signature_file)
    : state_(std::make_unique<State>()) {
  if (!SodiumReady()) return;
  const std::vector<std::string_view> lines = Lines(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return;
  // Anything after the four lines must be blank; an appended fifth line of text makes the file
  // malformed.
  for (size_t i = 4; i < lines.size(); ++i)
    if (!Trim(lines[i]).empty()) return;
  uint8_t raw[kSignatureBytes];
  uint8_t global[64];
  if (!DecodeExact(Trim(lines[1]), raw, sizeof raw) || !DecodeExact(Trim(lines[3]), global, sizeof global))
    return;
  // Signatures may be "Ed" (the file itself signed) or "ED" (its BLAKE2b-512 digest signed);
  // prehashed_ records which.
  if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) return;
  prehashed_ = raw[1] == 'D';
  std::memcpy(signature_.data(), raw + 10, signature_.size());
  trustedComment_ = std::string(lines[2].substr(kTrustedPrefix.size()));

  const PublicKey* found = nullptr;
  for (const PublicKey& key : keys)
    if (std::memcmp(key.id.data(), raw + 2, key.id.size()) == 0) found = &key;
  if (!found) {
    early_ = Verdict::kUnknownKey;
    return;
  }
  key_ = *found;
  // The trusted comment is signed together with the file's signature, so
  // neither can be swapped for another's.
  std::vector<uint8_t> signed_comment(signature_.begin(), signature_.end());
  // The global signature covers the 64 signature bytes followed by the trusted comment text,
  // without the "trusted comment: " prefix.
  signed_comment.insert(signed_comment.end(), trustedComment_.begin(), trustedComment_.end());
  if (crypto_sign_verify_detached(global, signed_comment.data(), signed_comment.size(), key_.key.data()) != 0) {
    early_ = Verdict::kBadComment;
    return;
  }
  early_ = Verdict::kValid;
  // Hashing is prepared only after every early check has passed.
  Reset();
}

Verifier::~Verifier() = default;

void Verifier::Reset() {
  // Returns without effect when early_ is not kValid, so Update and Finish never touch an
  // uninitialised state.
  if (early_ != Verdict::kValid) return;
  if (prehashed_) {
    state_->blake2b.emplace(Utils::Digest::Algorithm::kBlake2b512);
  } else {
    crypto_hash_sha512_init(&state_->sha512);
    // The first 32 signature bytes are R, the first input to the Ed25519 challenge hash.
    crypto_hash_sha512_update(&state_->sha512, signature_.data(), 32);  // R
    crypto_hash_sha512_update(&state_->sha512, key_.key.data(), key_.key.size());  // A
  }
}

void Verifier::Update(const void* data, size_t size) {
  // Skipped once the early verdict failed, so a rejected signature costs nothing per byte.
  if (early_ != Verdict::kValid || size == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (prehashed_)
    state_->blake2b->Update(bytes, size);
  else
    crypto_hash_sha512_update(&state_->sha512, bytes, size);
}

Verdict Verifier::Finish() {
  if (early_ != Verdict::kValid) return early_;
  if (prehashed_) {
    // A digest that could not be taken fails the check.
    const std::vector<unsigned char> digest = state_->blake2b->Final();
    // crypto_generichash_BYTES_MAX is 64, the BLAKE2b-512 length, so a short or empty digest gives
    // kMismatch.
    return digest.size() == crypto_generichash_BYTES_MAX &&
                   crypto_sign_verify_detached(signature_.data(), digest.data(), digest.size(), key_.key.data()) == 0
               ? Verdict::kValid
               : Verdict::kMismatch;
  }
  // Ed25519 verification with the hash taken as the bytes came:
  // [S]B == R + [k]A with k = SHA-512(R || A || file) mod L. S must be a
  // reduced scalar (no malleable second form); R and A must be points of the
  // prime-order group, as every honest signer's are.
  uint8_t hash[64];
  crypto_hash_sha512_final(&state_->sha512, hash);
  uint8_t k[32];
  // The 64-byte hash is reduced modulo the group order L to get the 32-byte scalar k.
  crypto_core_ed25519_scalar_reduce(k, hash);
  const uint8_t* r = signature_.data();
  const uint8_t* s = signature_.data() + 32;
  uint8_t wide_s[64] = {};
  std::memcpy(wide_s, s, 32);
  uint8_t reduced_s[32];
  // Padding S to 64 bytes and reducing it leaves S unchanged only if S < L; any other S fails the
  // comparison below.
  crypto_core_ed25519_scalar_reduce(reduced_s, wide_s);
  if (std::memcmp(reduced_s, s, 32) != 0 || !crypto_core_ed25519_is_valid_point(r)) return Verdict::kMismatch;
  uint8_t sb[32], ka[32], expected_r[32];
  // Computes expected R as [S]B - [k]A. A nonzero return from any of these steps counts as a
  // mismatch.
  if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0 ||
      crypto_scalarmult_ed25519_noclamp(ka, k, key_.key.data()) != 0 ||
      crypto_core_ed25519_sub(expected_r, sb, ka) != 0)
    return Verdict::kMismatch;
  // sodium_memcmp compares in constant time.
  return sodium_memcmp(expected_r, r, 32) == 0 ? Verdict::kValid : Verdict::kMismatch;
}

}  // namespace download_signature
