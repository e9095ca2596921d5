// Plain geometry and colour types shared by the painter, the controls and the
// window backends. Rectangles are half-open: right and bottom are excluded.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace skinui {

struct Point {
  int x = 0;
  int y = 0;
};

struct Size {
  int cx = 0;
  int cy = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool IsZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  Rect Intersect(const Rect& o) const {
    Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
           std::min(bottom, o.bottom)};
    if (r.empty()) return Rect{};
    return r;
  }
  Rect Offset(int dx, int dy) const { return Rect{left + dx, top + dy, right + dx, bottom + dy}; }
  Rect Deflate(const Rect& inset) const {
    return Rect{left + inset.left, top + inset.top, right - inset.right, bottom - inset.bottom};
  }
  bool operator==(const Rect&) const = default;
};

// Layout is in units of a pixel on a 96-DPI screen; a screen of another
// density draws |scale| device pixels per unit. Edges scale one by one and
// round to the nearest pixel, so that neighbouring rectangles still meet.
constexpr int kBaseDpi = 96;
// The scale of a screen of |dpi| dots per inch (96 = 1.0); never below 1 or
// above 4.
inline double ScaleForDpi(int dpi) { return std::clamp(dpi / double(kBaseDpi), 1.0, 4.0); }
inline int ScaleLength(int length, double scale) {
  if (scale == 1.0) return length;
  const double v = length * scale;
  return static_cast<int>(v < 0 ? -static_cast<long long>(-v + 0.5) : static_cast<long long>(v + 0.5));
}
// A line |width| units wide stays at least one pixel wide.
inline int ScaleLineWidth(int width, double scale) {
  return width <= 0 ? width : std::max(1, ScaleLength(width, scale));
}
inline Rect ScaleRect(const Rect& r, double scale) {
  return Rect{ScaleLength(r.left, scale), ScaleLength(r.top, scale), ScaleLength(r.right, scale),
              ScaleLength(r.bottom, scale)};
}
inline Size ScaleSize(Size s, double scale) {
  return Size{ScaleLength(s.cx, scale), ScaleLength(s.cy, scale)};
}
// The layout unit a device pixel lies in (rounds down), and the layout
// length that covers |pixels| device pixels (rounds up).
inline int UnscaleCoordinate(int pixel, double scale) {
  if (scale == 1.0) return pixel;
  return static_cast<int>(std::floor(pixel / scale));
}
inline int UnscaleLengthCovering(int pixels, double scale) {
  if (scale == 1.0) return pixels;
  return static_cast<int>(std::ceil(pixels / scale - 1e-9));
}

// Colours in the skins are straight (not premultiplied) 0xAARRGGBB.
// Framebuffer pixels are premultiplied 0xAARRGGBB, which in memory on a
// little-endian machine is B, G, R, A: the layout of a 32-bit X11 image and of
// a Windows DIB section.
inline uint32_t Premultiply(uint32_t argb) {
  uint32_t a = argb >> 24;
  if (a == 255) return argb;
  uint32_t r = ((argb >> 16) & 0xFF) * a / 255;
  uint32_t g = ((argb >> 8) & 0xFF) * a / 255;
  uint32_t b = (argb & 0xFF) * a / 255;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// Source-over blend of a premultiplied pixel onto a premultiplied pixel.
inline uint32_t BlendOver(uint32_t dst, uint32_t src) {
  uint32_t sa = src >> 24;
  if (sa == 255) return src;
  if (sa == 0) return dst;
  uint32_t inv = 255 - sa;
  auto channel = [&](int shift) {
    uint32_t d = (dst >> shift) & 0xFF;
    uint32_t s = (src >> shift) & 0xFF;
    return std::min<uint32_t>(255, s + (d * inv + 127) / 255);
  };
  return (channel(24) << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

// Scales every channel of a premultiplied pixel by alpha / 255.
inline uint32_t ScalePixel(uint32_t p, uint32_t alpha) {
  if (alpha >= 255) return p;
  auto channel = [&](int shift) { return (((p >> shift) & 0xFF) * alpha + 127) / 255; };
  return (channel(24) << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

}  // namespace skinui
