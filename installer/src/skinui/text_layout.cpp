/*
 * Breaks text into lines and places them in a rectangle. WrapText appends one character at a time
 * and re-measures the line, breaking when it grows wider than the limit. DrawTextInRect converts
 * the rectangle to device pixels and scales the font to match. It then wraps the text or joins it
 * into one line, positions the block vertically, and draws each line with its own horizontal
 * alignment, clipped to the rectangle.
 */
#include "skinui/text_layout.h"

#include "skinui/painter.h"

namespace skinui {

namespace {

// Code points from 0x2E80 upward, where the CJK blocks begin, may break between any two
// characters; lower ones break at spaces.
bool IsWide(wchar_t c) { return c >= 0x2E80; }

}  // namespace

std::vector<std::wstring> WrapText(TextService& service, const FontSpec& font,
                                   const std::wstring& text, int width) {
  std::vector<std::wstring> lines;
  std::wstring line;
  size_t last_space = std::wstring::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c == L'\r') continue;
    if (c == L'\n') {
      lines.push_back(line);
      line.clear();
      last_space = std::wstring::npos;
      continue;
    }
    line.push_back(c);
    // last_space is an index into the current line, not into text.
    if (c == L' ') last_space = line.size() - 1;
    // A line is never broken below one character, so a single character wider than width still
    // gets a line of its own.
    if (line.size() > 1 && service.MeasureWidth(font, line) > width) {
      // Break at the last space of a Latin run, else before this character.
      if (!IsWide(c) && last_space != std::wstring::npos && last_space > 0) {
        lines.push_back(line.substr(0, last_space));
        line = line.substr(last_space + 1);
      } else {
        line.pop_back();
        lines.push_back(line);
        line.assign(1, c);
      }
      last_space = std::wstring::npos;
    }
  }
  // Empty text still yields one empty line, and a trailing newline adds no extra empty line.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

void DrawTextInRect(Painter& painter, TextService& service, const FontSpec& layout_font,
                    const std::wstring& text, const Rect& layout_rect, uint32_t argb,
                    unsigned flags) {
  const Rect rect = painter.ToDevice(layout_rect);
  // Nothing is drawn for empty text, a rectangle empty in device pixels, or a colour whose alpha
  // is 0.
  if (text.empty() || rect.empty() || (argb >> 24) == 0) return;
  const FontSpec font = ScaleFont(layout_font, painter.scale());
  const FontMetrics m = service.Metrics(font);
  std::vector<std::wstring> lines;
  if (flags & kTextWordBreak) {
    lines = WrapText(service, font, text, rect.width());
  } else {
    std::wstring one;
    for (wchar_t c : text) {
      if (c != L'\r' && c != L'\n') one.push_back(c);
    }
    lines.push_back(one);
  }
  // Example: 3 lines of height 16 in a rectangle 100 high with kTextVCenter start at top + (100 -
  // 48) / 2 = top + 26. A taller block starts above the top and is clipped.
  const int total = m.height * static_cast<int>(lines.size());
  int y = rect.top;
  if (flags & kTextVCenter) {
    y = rect.top + (rect.height() - total) / 2;
  } else if (flags & kTextBottom) {
    y = rect.bottom - total;
  }
  PainterClipSaver saver(painter, rect, PainterClipSaver::Units::kDevice);
  for (const std::wstring& line : lines) {
    const int w = service.MeasureWidth(font, line);
    int x = rect.left;
    if (flags & kTextCenter) {
      x = rect.left + (rect.width() - w) / 2;
    } else if (flags & kTextRight) {
      x = rect.right - w;
    }
    // y is the top of the line; the baseline lies ascent pixels below it.
    service.DrawLine(painter, font, line, x, y + m.ascent, argb);
    y += m.height;
  }
}

}  // namespace skinui
