/*
 * Parses the markup's value syntaxes and its image-description mini-language.
 * ParseImageDescription walks the text with a single index, reading key='value' pairs and passing
 * each non-empty one to ApplyPair. ApplyPair converts the value with the shared parsers. Integers
 * pass through ParseMarkupInt's clamp, and colours are read as one base-16 number.
 */
#include "skinui/image_description.h"

#include <algorithm>
#include <cwchar>

namespace skinui {

long ParseMarkupInt(const wchar_t* text, const wchar_t** end) {
  wchar_t* stop = nullptr;
  const long v = std::wcstol(text, &stop, 10);
  if (end != nullptr) *end = stop;
  // Out-of-range values are clamped. For example, "999999" gives 100000.
  return std::clamp(v, -kMarkupIntLimit, kMarkupIntLimit);
}

Rect ParseMarkupRect(const std::wstring& text) {
  long v[4] = {0, 0, 0, 0};
  const wchar_t* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    const wchar_t* end = nullptr;
    v[i] = ParseMarkupInt(p, &end);
    // Stops when no digits were read or the text ends; the remaining fields stay 0. For example,
    // "1,,3" gives {1,0,0,0}, because the second ',' yields no digits.
    if (end == p || *end == L'\0') break;
    // Any single character counts as a separator, not only ','.
    p = end + 1;  // skip the separator
  }
  return Rect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
              static_cast<int>(v[3])};
}

Size ParseMarkupSize(const std::wstring& text) {
  Rect r = ParseMarkupRect(text);
  // Only the first two numbers are used.
  return Size{r.left, r.top};
}

uint32_t ParseMarkupColor(const std::wstring& text) {
  const wchar_t* p = text.c_str();
  if (*p == L'#') ++p;
  // wcstoul in base 16 also accepts an optional 0x prefix. Text it cannot read gives 0.
  return static_cast<uint32_t>(std::wcstoul(p, nullptr, 16));
}

bool ParseMarkupBool(const std::wstring& text) { return text == L"true"; }

namespace {

// Any character from 1 to the space counts as blank; NUL does not.
bool IsBlank(wchar_t c) { return c > 0 && c <= L' '; }

void ApplyPair(ImageDescription& d, const std::wstring& key, const std::wstring& value) {
  if (key == L"file") {
    d.file = value;
  } else if (key == L"res") {
    d.res = value;
  } else if (key == L"restype") {
    d.restype = value;
  } else if (key == L"color") {
    d.color = ParseMarkupColor(value);
    d.has_color = true;
  } else if (key == L"dest") {
    d.dest = ParseMarkupRect(value);
  } else if (key == L"source") {
    d.source = ParseMarkupRect(value);
  } else if (key == L"corner" || key == L"scale9") {
    d.corner = ParseMarkupRect(value);
  } else if (key == L"mask") {
    d.mask = ParseMarkupColor(value);
  } else if (key == L"fade") {
    d.fade = static_cast<uint8_t>(std::wcstoul(value.c_str(), nullptr, 10));
  } else if (key == L"hole") {
    d.hole = ParseMarkupBool(value);
  } else if (key == L"xtiled") {
    d.xtiled = ParseMarkupBool(value);
  } else if (key == L"ytiled") {
    d.ytiled = ParseMarkupBool(value);
  } else if (key == L"hsl") {
    d.hsl = ParseMarkupBool(value);
  }
}

}  // namespace

ImageDescription ParseImageDescription(const std::wstring& text) {
  ImageDescription d;
  // The whole text is kept as the file when it holds no '=', for example a plain path.
  d.file = text;  // a plain path unless the text turns out to be pairs
  const size_t n = text.size();
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < n && IsBlank(text[i])) ++i;
  };
  while (i < n) {
    skip_blanks();
    std::wstring key;
    while (i < n && text[i] != L'=' && !IsBlank(text[i])) key.push_back(text[i++]);
    skip_blanks();
    // A plain path breaks out here, so d.file keeps the whole text.
    if (i >= n || text[i++] != L'=') break;
    skip_blanks();
    if (i >= n || text[i++] != L'\'') break;
    std::wstring value;
    while (i < n && text[i] != L'\'') value.push_back(text[i++]);
    if (i >= n || text[i++] != L'\'') break;  // unclosed quote: the pair is dropped
    if (!value.empty()) {
      // The first non-empty pair clears the plain-path guess. A file key then sets the file again.
      if (d.file == text) d.file.clear();  // pairs, not a plain path
      ApplyPair(d, key, value);
    }
    // A closing quote must be followed by a space character; any other character, a tab included,
    // ends parsing. Extra blanks after that space are skipped at the top of the loop.
    if (i >= n || text[i++] != L' ') break;
  }
  return d;
}

}  // namespace skinui
