// Text is the one platform service in painting: the backend measures and
// draws single lines of text in a font; alignment, wrapping and clipping are
// portable (text_layout.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "skinui/geometry.h"

namespace skinui {

class Painter;

constexpr int kMaxFontSize = 400;

struct FontSpec {
  std::wstring face = L"微软雅黑";
  int size = 12;  // character height in pixels, 1 to kMaxFontSize
  bool bold = false;
  bool underline = false;
  bool italic = false;
  bool operator==(const FontSpec&) const = default;
};

// The font at |scale| device pixels per layout unit: the size is scaled, so
// that glyphs are rendered at the density of the screen, never enlarged.
inline FontSpec ScaleFont(FontSpec font, double scale) {
  font.size = std::clamp(ScaleLength(font.size, scale), 1, kMaxFontSize);
  return font;
}

struct FontMetrics {
  int ascent = 0;
  int descent = 0;
  int height = 0;  // line height
};

class TextService {
 public:
  virtual ~TextService() = default;
  // The process-wide service of the platform (FreeType with fontconfig on
  // Linux, GDI on Windows). Only the UI thread uses it.
  static TextService& Instance();
  // Makes the service ahead of its first use, from a start-up thread; a
  // first Instance() on the UI thread waits for it. On Linux this starts the
  // font library (fontconfig reads its configuration and caches: several
  // milliseconds); on Windows it does nothing, as a GDI device context
  // belongs to the thread that made it.
  static void StartEarly();

  virtual FontMetrics Metrics(const FontSpec& font) = 0;
  // Advance width in pixels of |text| on one line.
  virtual int MeasureWidth(const FontSpec& font, std::wstring_view text) = 0;
  // Draws one line with its baseline at |baseline_y|, starting at |x|, in the
  // straight colour |argb|, clipped by the painter. Sizes and positions here
  // are device pixels.
  virtual void DrawLine(Painter& painter, const FontSpec& font, std::wstring_view text, int x,
                        int baseline_y, uint32_t argb) = 0;
  // True when some installed font can draw |ch| (for tests and fallbacks).
  virtual bool HasGlyph(const FontSpec& font, wchar_t ch) = 0;
};

}  // namespace skinui
