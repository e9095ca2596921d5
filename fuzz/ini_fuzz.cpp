// The ini reader and writer over a file of arbitrary bytes. Checks: a value
// written is read back (trimmed and unquoted as the reader promises, here a
// value with neither), and writing one key never creates or changes another.
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "utils/profile.h"
#include "utils/text.h"

namespace {

// Names and plain values from a small alphabet, so the checks know what the
// reader must give back.
std::wstring Plain(const std::string& bytes, size_t max) {
  static const wchar_t kLetters[] = L"abcKEY_01.中文";
  std::wstring out;
  for (size_t i = 0; i < bytes.size() && out.size() < max; ++i)
    out.push_back(kLetters[static_cast<uint8_t>(bytes[i]) % (sizeof kLetters / sizeof kLetters[0] - 1)]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lines: section, key, other key, the value to write (any bytes, taken as
  // UTF-8), then the file's content.
  fuzz::Input in(data, size);
  std::wstring section = Plain(in.Field(8), 8);
  std::wstring key = Plain(in.Field(8), 8);
  std::wstring other = Plain(in.Field(8), 8);
  const std::string value_bytes = in.Field(300);
  const std::string file = in.Rest();
  if (section.empty()) section = L"s";
  if (key.empty()) key = L"k";
  if (other.empty()) other = L"o";

  const std::wstring path = (fuzz::ScratchFolder() / "fuzz.ini").wstring();
  {
    std::ofstream out(fuzz::ScratchFolder() / "fuzz.ini", std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  const std::wstring kMissing = L"\x01missing";
  Utils::GetProfileString(section, key, L"  default  ", path, 1 + value_bytes.size() % 300);
  Utils::GetProfileInt(section, key, 7, path);

  const std::wstring before = Utils::GetProfileString(section, other, kMissing, path, 4096);
  const std::wstring value = Utils::Utf8ToWide(value_bytes);
  if (value.find(L'\0') != std::wstring::npos) return 0;
  if (!Utils::WriteProfileString(section, key, value, path)) return 0;
  if (!Utils::EqualsIgnoreCase(key, other)) {
    const std::wstring after = Utils::GetProfileString(section, other, kMissing, path, 4096);
    if (after != before) {
      std::fprintf(stderr, "writing [%s] %s changed %s from %s to %s\n", Utils::WideToUtf8(section).c_str(),
                   Utils::WideToUtf8(key).c_str(), Utils::WideToUtf8(other).c_str(),
                   Utils::WideToUtf8(before).c_str(), Utils::WideToUtf8(after).c_str());
      fuzz::Fail("writing one key changed another");
    }
  }
  // A plain value comes back as it was written.
  const std::wstring plain = Plain(value_bytes, 200);
  if (!plain.empty() && Utils::WriteProfileString(section, key, plain, path)) {
    const std::wstring back = Utils::GetProfileString(section, key, kMissing, path, 4096);
    if (back != plain) {
      std::fprintf(stderr, "wrote [%s] %s=%s, read %s\n", Utils::WideToUtf8(section).c_str(),
                   Utils::WideToUtf8(key).c_str(), Utils::WideToUtf8(plain).c_str(), Utils::WideToUtf8(back).c_str());
      fuzz::Fail("a plain value does not come back");
    }
  }
  return 0;
}
