// Small helpers shared by the fuzz harnesses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Stops the run with a message: a broken promise counts as a crash.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) ::fuzz::Fail(#condition); \
  } while (0)

// Reads an input from its front, so that seed files read left to right:
// control bytes first, then the payload.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next byte, 0 once the input is used up.
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Bytes up to (not including) the next |end| byte, at most |max| of them.
  std::string Field(size_t max, char end = '\n') {
    std::string out;
    while (at_ < size_ && out.size() < max) {
      const char c = static_cast<char>(data_[at_++]);
      if (c == end) break;
      out.push_back(c);
    }
    return out;
  }
  std::string Rest() {
    std::string out(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Wide text from fuzz bytes: each pair of bytes one character below U+D800
// or in the BMP's upper half, so every value is a valid character on both
// platforms; no NUL.
inline std::wstring WideFrom(const std::string& bytes) {
  std::wstring out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t c = static_cast<uint8_t>(bytes[i]) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8);
    if (c >= 0xD800 && c < 0xE000) c -= 0x800;
    if (c == 0) c = L' ';
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

// A private folder for harnesses that need files, removed at exit.
inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantelo-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchFolder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace fuzz
