/*
 * Implements the shared text helpers: locale-free conversion between UTF-8 and wide text, URL
 * escaping, URL segment extraction, number parsing, ASCII case folding and replacement. Wide text
 * is UTF-16 when wchar_t has two bytes: AppendWide splits code points above the BMP into surrogate
 * pairs and WideToUtf8 joins them again; otherwise each code point is one wchar_t. The number
 * parsers first copy a decimal prefix into ASCII with NumberPrefix and then hand it to
 * std::from_chars, so no locale is involved.
 */
#include "utils/text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace Utils {
namespace {

// Example: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
// 0xDE00.
void AppendWide(std::wstring& out, uint32_t cp) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (cp >> 10));
      out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
      return;
    }
  }
  out += static_cast<wchar_t>(cp);
}

// Space plus tab, line feed, vertical tab, form feed and carriage return (the range \t to \r).
bool IsSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// Copies the longest prefix that looks like a decimal number into ASCII.
std::string NumberPrefix(const std::wstring& text, bool allow_fraction) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  std::string out;
  // A '+' is dropped because std::from_chars does not accept a leading plus sign.
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    if (text[i] == L'-') out += '-';
    ++i;
  }
  size_t digits = 0;
  while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') { out += static_cast<char>(text[i++]); ++digits; }
  if (allow_fraction) {
    if (i < text.size() && text[i] == L'.') {
      size_t j = i + 1;
      std::string fraction = ".";
      while (j < text.size() && text[j] >= L'0' && text[j] <= L'9') { fraction += static_cast<char>(text[j++]); ++digits; }
      // The fraction is kept only when some digit exists, so a lone "." adds nothing while ".5"
      // and "5." are kept.
      if (digits > 0) { out += fraction; i = j; }
    }
    // An exponent is appended only with at least one digit: "1e" yields "1", "1e+5" yields "1e+5".
    if (digits > 0 && i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
      size_t j = i + 1;
      std::string exponent = "e";
      if (j < text.size() && (text[j] == L'+' || text[j] == L'-')) exponent += static_cast<char>(text[j++]);
      size_t exponent_digits = 0;
      while (j < text.size() && text[j] >= L'0' && text[j] <= L'9') { exponent += static_cast<char>(text[j++]); ++exponent_digits; }
      if (exponent_digits > 0) out += exponent;
    }
  }
  // No digit at all, as in "-" or "abc", gives empty text. Example: "  -12.5e3xyz" gives
  // "-12.5e3".
  if (digits == 0) return {};
  return out;
}

}  // namespace

// Example: U+20AC gives 0xE2 0x82 0xAC. The caller keeps code points at or below 0x10FFFF;
// WideToUtf8 does this.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    // A NUL ends the conversion even inside the string, matching the system converter over
    // zero-terminated text.
    if (c == 0) break;
    if (c < 0x80) { out += static_cast<wchar_t>(c); ++i; continue; }
    // Invalid input becomes U+FFFD per maximal invalid subpart, as the
    // system converter does: a bad lead byte alone, or a good lead byte with
    // the continuation bytes that fit it.
    int length = 0;
    uint32_t cp = 0;
    // Narrowing the second byte rules out overlong forms (E0 needs A0 or more, F0 needs 90 or
    // more), surrogates (ED stops at 9F) and values past U+10FFFF (F4 stops at 8F).
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) { length = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) {
      length = 3; cp = c & 0x0F;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4; cp = c & 0x07;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF never start a sequence.
    if (length == 0) {
      out += static_cast<wchar_t>(0xFFFD);
      ++i;
      continue;
    }
    int have = 1;
    // Reaching the end of the text stops the loop, so a truncated tail also becomes one U+FFFD.
    while (have < length && i + have < n) {
      const unsigned char b = s[i + have];
      const bool fits = have == 1 ? (b >= low && b <= high) : (b & 0xC0) == 0x80;
      if (!fits) break;
      cp = (cp << 6) | (b & 0x3F);
      ++have;
    }
    // Example: E2 82 41 fits two bytes, so one U+FFFD replaces E2 82 and 'A' is decoded next.
    if (have < length) {
      out += static_cast<wchar_t>(0xFFFD);
      i += have;
      continue;
    }
    AppendWide(out, cp);
    i += length;
  }
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = static_cast<uint32_t>(text[i]);
    // A NUL ends the output, as in Utf8ToWide.
    if (cp == 0) break;
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() &&
          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
        ++i;
      }
    }
    // A lone surrogate, or a value past U+10FFFF, becomes U+FFFD.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    AppendUtf8(out, cp);
  }
  return out;
}

// Bytes are escaped after UTF-8 encoding; the result is pure ASCII, so converting it back to wide
// loses nothing. Example: "a bé" gives "a+b%C3%A9".
std::wstring UrlEscape(const std::wstring& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : WideToUtf8(url)) {
    if (c >= 33 && c <= 126) out += static_cast<char>(c);
    else if (c == 32) out += '+';
    else { out += '%'; out += kHex[c >> 4]; out += kHex[c & 15]; }
  }
  return Utf8ToWide(out);
}

// Example: "x/0123/y" has its last '/' at 6, the earlier one at 1, giving "0123". "/abc" and
// "abc/def" give empty text.
std::string UrlMd5(const std::string& url) {
  const size_t last = url.rfind('/');
  if (last == std::string::npos || last == 0) return {};
  const std::string before = url.substr(0, last);
  const size_t previous = before.rfind('/');
  if (previous == std::string::npos) return {};
  return before.substr(previous + 1);
}

std::optional<long> ParseLong(const std::wstring& text) {
  const std::string number = NumberPrefix(text, false);
  if (number.empty()) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The 32-bit range is enforced on a long long, so the result is the same whether long has 32 or
  // 64 bits; "2147483648" gives no value.
  if (error != std::errc() || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<long>(value);
}

std::optional<double> ParseDouble(const std::wstring& text) {
  const std::string number = NumberPrefix(text, true);
  if (number.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Values that from_chars reports as out of range, such as "1e999", give no value.
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    // Only A to Z fold; any other character must match exactly.
    if (x >= L'A' && x <= L'Z') x += 32;
    if (y >= L'A' && y <= L'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

std::wstring ToLowerAscii(std::wstring text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c += 32;
  return text;
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return text;
  // Searching again from the start would never end when the replacement
  // holds the pattern itself; continue after the replacement then.
  const bool restart = to.find(from) == std::wstring::npos;
  // Example: "aaaa" with "aa" replaced by "a" restarts from the beginning: "aaa", then "aa", then
  // "a".
  for (size_t at = text.find(from); at != std::wstring::npos;) {
    text.replace(at, from.size(), to);
    at = text.find(from, restart ? 0 : at + to.size());
  }
  return text;
}

}  // namespace Utils
