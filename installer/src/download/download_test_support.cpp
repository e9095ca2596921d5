/*
 * Test helpers for the downloaders: a Recorder takes every report a downloader sends, stamped with
 * seconds since it was made, and wakes threads that wait for an end or for a count of a code.
 * OrderProblems and ProgressProblems read the recorded list afterwards and return an empty string
 * when the reports keep their rules. SignHere builds a detached signature in a two-line base64
 * text format with libsodium, so signature checks can be given known files.
 */
#include "download/download_test_support.h"

#include <curl/curl.h>
#include <sodium.h>

#include <cstring>
#include <sstream>

#include "utils/text.h"

namespace download_testing {
namespace {

// The entry function initialises libcurl for the installer; tests do it here.
const bool kCurlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// DL_CODE_RETRY counts as final: it closes a Start just as SUCCESS and FAIL do.
bool IsFinal(int32_t code) {
  return code == DL_CODE_SUCCESS || code == DL_CODE_FAIL || code == DL_CODE_RETRY;
}

}  // namespace

// Start runs only after the lock is released, so a report made on this thread while Start runs
// does not wait on mutex_, which a std::mutex cannot take twice.
DownloadCallback Recorder::Callback() {
  return [this](int32_t code, double value, const wchar_t* text, DownloadCause cause) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A null text is kept as an empty string; at is seconds since the recorder was made.
      events_.push_back({code, value, text ? text : L"",
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - made_).count(), cause});
      // In kRestart mode a RETRY does not end the wait, because the callback starts the attached
      // downloader again below; the end is then a later SUCCESS or FAIL.
      if (code == DL_CODE_SUCCESS || code == DL_CODE_FAIL ||
          (code == DL_CODE_RETRY && onRetry_ == OnRetry::kStop))
        ended_ = true;
    }
    changed_.notify_all();
    if (code == DL_CODE_RETRY && onRetry_ == OnRetry::kRestart && downloader_) downloader_->Start();
  };
}

// False on timeout; ended_ is never cleared, so after an end every later call returns true at
// once.
bool Recorder::WaitForEnd(std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return ended_; });
}

bool Recorder::WaitForCode(int32_t code, int count, std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    int seen = 0;
    for (const Event& e : events_) seen += e.code == code;
    return seen >= count;
  });
}

// A copy, so callers can walk it without holding mutex_.
std::vector<Event> Recorder::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<int32_t> Recorder::Codes() const {
  std::vector<int32_t> codes;
  for (const Event& e : events())
    if (e.code != DL_CODE_PROGRESS) codes.push_back(e.code);
  return codes;
}

std::vector<double> Recorder::ProgressValues() const {
  std::vector<double> values;
  for (const Event& e : events())
    if (e.code == DL_CODE_PROGRESS) values.push_back(e.value);
  return values;
}

// With no event of that code, an event with code 0 and empty text comes back, so a missing REASON
// compares equal to L"".
Event Recorder::Last(int32_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = events_.rbegin(); it != events_.rend(); ++it)
    if (it->code == code) return *it;
  return Event{0, 0.0, L"", 0.0};
}

std::string Recorder::Describe() const {
  std::ostringstream out;
  for (const Event& e : events())
    out << e.code << "(" << e.value << ",\"" << Utils::WideToUtf8(e.text) << "\") ";
  return out.str();
}

// A small state machine over the codes: START, REASON, PROGRESS flags the PROGRESS, since after a
// REASON the state is kReasoned; a START after RETRY is fine, after SUCCESS or FAIL it is not.
std::string OrderProblems(const std::vector<Event>& events) {
  std::ostringstream problems;
  enum class State { kBetween, kStarted, kReasoned } state = State::kBetween;
  int32_t last_final = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const int32_t code = events[i].code;
    if (code == DL_CODE_START) {
      if (state != State::kBetween) problems << "START inside a Start at " << i << "; ";
      if (last_final == DL_CODE_SUCCESS || last_final == DL_CODE_FAIL)
        problems << "START after a final code at " << i << "; ";
      state = State::kStarted;
    } else if (code == DL_CODE_PROGRESS) {
      if (state != State::kStarted) problems << "PROGRESS out of place at " << i << "; ";
    } else if (code == DL_CODE_REASON) {
      if (state != State::kStarted) problems << "REASON out of place at " << i << "; ";
      state = State::kReasoned;
    } else if (IsFinal(code)) {
      if (state == State::kBetween) problems << "final code without START at " << i << "; ";
      state = State::kBetween;
      last_final = code;
    } else {
      problems << "unknown code " << code << "; ";
    }
  }
  if (state != State::kBetween) problems << "last Start has no final code; ";
  return problems.str();
}

// Per Start, values must lie in (0, 1] and never fall; over the whole list no three reports within
// one second, so reports at 0.2, 0.7 and 1.1 s span 0.9 s and are flagged.
std::string ProgressProblems(const std::vector<Event>& events) {
  std::ostringstream problems;
  double previous = 0.0;
  std::vector<double> times;
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.code == DL_CODE_START) previous = 0.0;
    if (e.code != DL_CODE_PROGRESS) continue;
    // Written as a negation so that a NaN value is flagged too.
    if (!(e.value > 0.0 && e.value <= 1.0)) problems << "value " << e.value << " at " << i << "; ";
    if (e.value < previous) problems << "fell from " << previous << " to " << e.value << "; ";
    previous = e.value;
    times.push_back(e.at);
  }
  for (size_t i = 2; i < times.size(); ++i)
    if (times[i] - times[i - 2] < 1.0)
      problems << "three reports within " << times[i] - times[i - 2] << " s; ";
  return problems.str();
}

std::wstring Wide(const std::string& utf8) { return Utils::Utf8ToWide(utf8); }

// A line counts when it contains every part; an empty parts list counts every line.
int CountLines(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
  int count = 0;
  for (const std::string& line : lines) {
    bool all = true;
    for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
    count += all;
  }
  return count;
}

std::string SignHere(const std::string& bytes, bool prehashed, const download_signature::PublicKey& key,
                     const unsigned char* secret, const std::string& trusted_comment) {
  // The 74 bytes are a two-byte tag ('E', then 'D' for a BLAKE2b-512 prehash or 'd' for the raw
  // bytes), the 8-byte key id, then the 64-byte Ed25519 signature at offset 10.
  unsigned char raw[74] = {'E', static_cast<unsigned char>(prehashed ? 'D' : 'd')};
  std::memcpy(raw + 2, key.id.data(), 8);
  if (prehashed) {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    crypto_sign_detached(raw + 10, nullptr, digest, sizeof digest, secret);
  } else {
    crypto_sign_detached(raw + 10, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         secret);
  }
  // The global signature covers the file signature followed by the trusted comment, so changing
  // the comment breaks it.
  std::string signed_comment(reinterpret_cast<const char*>(raw + 10), 64);
  signed_comment += trusted_comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                       signed_comment.size(), secret);
  // The macro sizes include the terminating NUL, so each buffer ends as a C string.
  char line1[sodium_base64_ENCODED_LEN(74, sodium_base64_VARIANT_ORIGINAL)];
  char line2[sodium_base64_ENCODED_LEN(64, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(line1, sizeof line1, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  sodium_bin2base64(line2, sizeof line2, global, sizeof global, sodium_base64_VARIANT_ORIGINAL);
  return std::string("untrusted comment: signed by the installer's tests\n") + line1 + "\ntrusted comment: " +
         trusted_comment + "\n" + line2 + "\n";
}

}  // namespace download_testing
