/*
 * Implements the software painter and the rounded-window region builder. Each drawing call maps
 * layout units to device pixels with ToDevice, intersects the result with the top of the clip
 * stack, and blends premultiplied colour into the target's rows with BlendOver. DrawImage cuts the
 * image into a nine-patch and hands each cell to StretchPart. The clip stack always holds at least
 * the target bounds, so clip() is valid between any pushes and pops.
 */
#include "skinui/painter.h"

#include <cmath>

namespace skinui {

// A scale of zero or less falls back to 1.0. The first clip is the whole target and stays at the
// bottom of the stack.
Painter::Painter(Bitmap& target, double scale) : target_(target), scale_(scale > 0 ? scale : 1.0) {
  clips_.push_back(target.bounds());
}

// Each push intersects with the current top, so nested clips can only narrow.
void Painter::PushDeviceClip(const Rect& rect) { clips_.push_back(clips_.back().Intersect(rect)); }

void Painter::PopClip() {
  // The bottom entry is never popped, so an extra PopClip is ignored and clip() keeps an element.
  if (clips_.size() > 1) clips_.pop_back();
}

void Painter::BlendPixel(int x, int y, uint32_t premultiplied) {
  // The colour must already be premultiplied. Pixels outside the clip are dropped.
  if (!clip().Contains(Point{x, y})) return;
  uint32_t& d = target_.row(y)[x];
  d = BlendOver(d, premultiplied);
}

void Painter::FillDeviceRect(const Rect& rect, uint32_t argb) {
  // The straight colour is premultiplied once, then blended over every pixel that lies in both the
  // rect and the clip.
  if ((argb >> 24) == 0) return;
  const uint32_t p = Premultiply(argb);
  const Rect r = rect.Intersect(clip());
  for (int y = r.top; y < r.bottom; ++y) {
    uint32_t* row = target_.row(y);
    for (int x = r.left; x < r.right; ++x) row[x] = BlendOver(row[x], p);
  }
}

namespace {

// Coverage (0..16) of the pixel (x, y) by a rounded rectangle of w by h with
// corner radii rx, ry, sampled on a 4x4 grid.
int RoundRectCoverage(int x, int y, int w, int h, double rx, double ry) {
  // Each subsample is clamped to the inner rectangle shrunk by the radii. It counts when it lies
  // on that rectangle or within the unit ellipse around the clamped point. With rx = ry = 4,
  // sample (0.125, 0.125) clamps to (4, 4), giving dx = dy = -0.97 and a sum of 1.88, so it
  // misses.
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      double px = x + (sx + 0.5) / 4.0, py = y + (sy + 0.5) / 4.0;
      double cx = px < rx ? rx : (px > w - rx ? w - rx : px);
      double cy = py < ry ? ry : (py > h - ry ? h - ry : py);
      double dx = (px - cx) / rx, dy = (py - cy) / ry;
      if ((px == cx && py == cy) || dx * dx + dy * dy <= 1.0) ++hits;
    }
  }
  return hits;
}

}  // namespace

void Painter::FillRoundRect(const Rect& layout_rect, int layout_cx, int layout_cy, uint32_t argb) {
  // Corner sizes of 1 or less draw a plain rectangle.
  if (layout_cx <= 1 || layout_cy <= 1) return FillRect(layout_rect, argb);
  const Rect rect = ToDevice(layout_rect);
  const int cx = ToDevice(layout_cx), cy = ToDevice(layout_cy);
  if ((argb >> 24) == 0 || rect.empty()) return;
  // The radius is half the ellipse size, capped at half the rectangle so that opposite corners
  // meet without crossing. For example, 8 by 8 on 20x10 gives rx = ry = 4 and bands of 4 pixels.
  const double rx = std::min(cx / 2.0, rect.width() / 2.0);
  const double ry = std::min(cy / 2.0, rect.height() / 2.0);
  const int band_x = static_cast<int>(std::ceil(rx)), band_y = static_cast<int>(std::ceil(ry));
  const uint32_t p = Premultiply(argb);
  const Rect r = rect.Intersect(clip());
  const int w = rect.width(), h = rect.height();
  for (int y = r.top; y < r.bottom; ++y) {
    const int ly = y - rect.top;
    // Only pixels in both a corner row band and a corner column band are sampled; all other pixels
    // take the full colour.
    const bool corner_row = ly < band_y || ly >= h - band_y;
    uint32_t* row = target_.row(y);
    for (int x = r.left; x < r.right; ++x) {
      const int lx = x - rect.left;
      if (corner_row && (lx < band_x || lx >= w - band_x)) {
        int c = RoundRectCoverage(lx, ly, w, h, rx, ry);
        if (c == 0) continue;
        // A coverage of 16 samples maps to 255, and 8 samples map to 127.
        row[x] = BlendOver(row[x], ScalePixel(p, c * 255 / 16));
      } else {
        row[x] = BlendOver(row[x], p);
      }
    }
  }
}

void Painter::DrawBorder(const Rect& layout_rect, int layout_width, uint32_t argb) {
  if (layout_width <= 0) return;
  const Rect rect = ToDevice(layout_rect);
  // The width is converted with ScaleLineWidth rather than ToDevice; the test expects one unit at
  // scale 1.5 to come out 2 pixels wide.
  const int width = ScaleLineWidth(layout_width, scale_);
  FillDeviceRect(Rect{rect.left, rect.top, rect.right, rect.top + width}, argb);
  FillDeviceRect(Rect{rect.left, rect.bottom - width, rect.right, rect.bottom}, argb);
  // The side strips run between the top and bottom strips, so a translucent colour never blends
  // twice at the corners.
  FillDeviceRect(Rect{rect.left, rect.top + width, rect.left + width, rect.bottom - width}, argb);
  FillDeviceRect(Rect{rect.right - width, rect.top + width, rect.right, rect.bottom - width}, argb);
}

void Painter::StretchPart(const Bitmap& image, const Rect& src, const Rect& dst, uint8_t fade,
                          bool xtiled, bool ytiled) {
  if (src.empty() || dst.empty()) return;
  const Rect r = dst.Intersect(clip());
  if (r.empty()) return;
  const int sw = src.width(), sh = src.height(), dw = dst.width(), dh = dst.height();
  for (int y = r.top; y < r.bottom; ++y) {
    const int oy = y - dst.top;
    // Nearest sample at the pixel centre, or wrap around when tiling.
    const int sy = src.top + (ytiled ? oy % sh : static_cast<int>((2LL * oy + 1) * sh / (2LL * dh)));
    const uint32_t* in = image.row(sy);
    uint32_t* out = target_.row(y);
    for (int x = r.left; x < r.right; ++x) {
      const int ox = x - dst.left;
      const int sx =
          src.left + (xtiled ? ox % sw : static_cast<int>((2LL * ox + 1) * sw / (2LL * dw)));
      uint32_t p = in[sx];
      // Fade scales all four premultiplied channels.
      if (fade != 255) p = ScalePixel(p, fade);
      out[x] = BlendOver(out[x], p);
    }
  }
}

namespace {

// Shrinks the margins a and b so that together they fit in |limit|, in
// proportion. The margins come from markup: they are added in 64 bits so
// that no sum can wrap around and slip past the limit.
void ClampPair(int& a, int& b, int limit) {
  // Negative margins count as 0. For a = 3, b = 5 and limit 4, a becomes 4 * 3 / 8 = 1 and b
  // becomes 3.
  limit = std::max(0, limit);
  const int64_t first = std::max(0, a), second = std::max(0, b);
  if (first + second > limit) {
    a = static_cast<int>(limit * first / (first + second));
    b = limit - a;
  } else {
    a = static_cast<int>(first);
    b = static_cast<int>(second);
  }
}

}  // namespace

void Painter::DrawImage(const Bitmap& image, const Rect& layout_dest, const ImageDrawParams& params) {
  const Rect dest = ToDevice(layout_dest);
  if (image.empty() || dest.empty() || params.fade == 0) return;
  const double image_scale = image.scale();
  // An all-zero source means the whole image. Otherwise the layout source is scaled by the image's
  // own scale and cut to the image bounds, so {1,1,9,9} on a 3x3 image becomes {1,1,3,3}.
  Rect src = params.source.IsZero() ? image.bounds() : ScaleRect(params.source, image_scale);
  src.right = std::min(src.right, image.width());
  src.bottom = std::min(src.bottom, image.height());
  src.left = std::max(src.left, 0);
  src.top = std::max(src.top, 0);
  if (src.empty()) return;

  // Corners larger than the source or the destination would overlap; clamp
  // them (in layout units) so that the bands never cross, then map them to
  // the pixels of the image and of the target.
  Rect c = params.corner;
  const int src_width = UnscaleCoordinate(src.width(), image_scale);
  const int src_height = UnscaleCoordinate(src.height(), image_scale);
  ClampPair(c.left, c.right, std::min(src_width, layout_dest.width()));
  ClampPair(c.top, c.bottom, std::min(src_height, layout_dest.height()));
  Rect sc = ScaleRect(c, image_scale), dc = ScaleRect(c, scale_);
  // Rounding during scaling can push the pixel margins past the pixel sizes, so they are clamped a
  // second time.
  ClampPair(sc.left, sc.right, src.width());
  ClampPair(sc.top, sc.bottom, src.height());
  ClampPair(dc.left, dc.right, dest.width());
  ClampPair(dc.top, dc.bottom, dest.height());

  // Four cut lines per axis give three bands. A band can be empty when the corners take
  // everything, and StretchPart returns early on empty parts.
  const int sx[4] = {src.left, src.left + sc.left, src.right - sc.right, src.right};
  const int sy[4] = {src.top, src.top + sc.top, src.bottom - sc.bottom, src.bottom};
  const int dx[4] = {dest.left, dest.left + dc.left, dest.right - dc.right, dest.right};
  const int dy[4] = {dest.top, dest.top + dc.top, dest.bottom - dc.bottom, dest.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      if (params.hole && row == 1 && col == 1) continue;
      // Only the stretched bands tile; the corners always keep their size.
      StretchPart(image, Rect{sx[col], sy[row], sx[col + 1], sy[row + 1]},
                  Rect{dx[col], dy[row], dx[col + 1], dy[row + 1]}, params.fade,
                  params.xtiled && col == 1, params.ytiled && row == 1);
    }
  }
}

void Painter::BlendCoverage(const uint8_t* mask, int mask_width, int mask_height, int pitch,
                            int x, int y, uint32_t argb) {
  const uint32_t p = Premultiply(argb);
  // Intersecting with the mask's own rectangle ensures only bytes inside the mask are read, at a
  // row stride of pitch.
  const Rect r = Rect{x, y, x + mask_width, y + mask_height}.Intersect(clip());
  for (int py = r.top; py < r.bottom; ++py) {
    const uint8_t* in = mask + static_cast<size_t>(py - y) * pitch;
    uint32_t* out = target_.row(py);
    for (int px = r.left; px < r.right; ++px) {
      uint8_t cov = in[px - x];
      if (cov == 0) continue;
      out[px] = BlendOver(out[px], ScalePixel(p, cov));
    }
  }
}

std::vector<RowSpan> RoundRectSpans(int width, int height, int cx, int cy) {
  // Every row starts as the full span [0, width). A negative height gives no rows, and a negative
  // width gives spans of [0, 0).
  std::vector<RowSpan> spans(std::max(0, height), RowSpan{0, std::max(0, width)});
  if (cx <= 1 || cy <= 1 || width <= 0 || height <= 0) return spans;
  const double rx = std::min(cx / 2.0, width / 2.0), ry = std::min(cy / 2.0, height / 2.0);
  for (int y = 0; y < height; ++y) {
    // Distance of the pixel centre's row from the nearest straight edge band.
    double py = y + 0.5;
    double cy_centre = py < ry ? ry : (py > height - ry ? height - ry : py);
    double t = (py - cy_centre) / ry;
    // A row whose centre lies outside the ellipse gets start = width and end = 0, an empty span.
    if (t * t >= 1.0) {
      spans[y] = RowSpan{width, 0};
      continue;
    }
    double half = rx * std::sqrt(1.0 - t * t);
    // Columns whose centre lies inside the ellipse part.
    int inset = static_cast<int>(std::ceil(rx - half - 0.5));
    // Capping the inset at half the width keeps start at or before end.
    inset = std::clamp(inset, 0, width / 2);
    spans[y] = RowSpan{inset, width - inset};
  }
  return spans;
}

}  // namespace skinui
