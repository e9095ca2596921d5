// Software painter over a Bitmap. Callers draw in layout units; the painter
// maps them to device pixels at its scale (device pixels per layout unit), so
// that one control tree draws sharp on a screen of any density. Keeps a
// stack of clip rectangles (device pixels); every operation is clipped to the
// top of the stack. The Device operations take device pixels as they are:
// text is laid out and drawn in them.
#pragma once

#include <cstdint>
#include <vector>

#include "skinui/bitmap.h"
#include "skinui/geometry.h"

namespace skinui {

// How an image is laid into its destination rectangle.
// Source and corner are in layout units; the image's own scale maps them to
// its pixels, the painter's scale to the target's.
struct ImageDrawParams {
  Rect source;         // part of the image; all zero = whole image
  Rect corner;         // nine-patch margins (left, top, right, bottom)
  uint8_t fade = 255;  // constant opacity
  bool hole = false;   // skip the middle of the nine-patch
  bool xtiled = false; // tile the stretched columns instead of stretching
  bool ytiled = false; // tile the stretched rows
};

class Painter {
 public:
  explicit Painter(Bitmap& target, double scale = 1.0);

  Bitmap& target() { return target_; }
  double scale() const { return scale_; }
  // Layout units to device pixels.
  Rect ToDevice(const Rect& rect) const { return ScaleRect(rect, scale_); }
  int ToDevice(int length) const { return ScaleLength(length, scale_); }
  // The clip in device pixels.
  const Rect& clip() const { return clips_.back(); }
  // Narrows the clip to its intersection with |rect|; PopClip restores it.
  void PushClip(const Rect& rect) { PushDeviceClip(ToDevice(rect)); }
  void PushDeviceClip(const Rect& device_rect);
  void PopClip();

  // |argb| is a straight colour; alpha 0 draws nothing.
  void FillRect(const Rect& rect, uint32_t argb) { FillDeviceRect(ToDevice(rect), argb); }
  void FillDeviceRect(const Rect& device_rect, uint32_t argb);
  // Rounded rectangle with corner ellipses of cx by cy pixels (as a rounded
  // window region of that size would be), edges anti-aliased.
  void FillRoundRect(const Rect& rect, int cx, int cy, uint32_t argb);
  // A frame |width| units wide inside |rect| (at least one pixel).
  void DrawBorder(const Rect& rect, int width, uint32_t argb);
  // Lays |image| into |dest|; the nine-patch corners keep their layout size,
  // so they come out at the painter's scale.
  void DrawImage(const Bitmap& image, const Rect& dest, const ImageDrawParams& params);
  // Blends |argb| with per-pixel coverage 0..255 (text glyphs). The mask has
  // |mask_width| by |mask_height| bytes and is placed at device pixel (x, y).
  void BlendCoverage(const uint8_t* mask, int mask_width, int mask_height, int pitch, int x,
                     int y, uint32_t argb);
  void BlendPixel(int x, int y, uint32_t premultiplied);

 private:
  void StretchPart(const Bitmap& image, const Rect& src, const Rect& dst, uint8_t fade,
                   bool xtiled, bool ytiled);

  Bitmap& target_;
  const double scale_;
  std::vector<Rect> clips_;
};

// Pushes a clip and restores the clip depth when it goes out of scope; the
// rectangle is in layout units, or in device pixels with kDevice.
class PainterClipSaver {
 public:
  enum class Units { kLayout, kDevice };
  PainterClipSaver(Painter& painter, const Rect& clip, Units units = Units::kLayout) : painter_(painter) {
    if (units == Units::kDevice) {
      painter_.PushDeviceClip(clip);
    } else {
      painter_.PushClip(clip);
    }
  }
  ~PainterClipSaver() { painter_.PopClip(); }
  PainterClipSaver(const PainterClipSaver&) = delete;
  PainterClipSaver& operator=(const PainterClipSaver&) = delete;

 private:
  Painter& painter_;
};

// A window region as one span per row: the columns [start, end) of row y are
// inside. Built for the rounded rectangle a borderless window is cut to.
struct RowSpan {
  int start = 0;
  int end = 0;
};
// The region of a rounded rectangle covering (0,0)..(width,height) with
// corner ellipses cx by cy; cx or cy of 0 gives the full rectangle.
std::vector<RowSpan> RoundRectSpans(int width, int height, int cx, int cy);

}  // namespace skinui
