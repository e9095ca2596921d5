/*
 * Builds a soft drop shadow from a window's row spans and shows it in a separate popup that
 * follows the owner window. MakeShadowBitmap places the window's spans in a larger array, erodes
 * them, stamps a round fading kernel along their edges, fills the inside with full darkness and
 * clears the part the window covers. CSkinShadow keeps its parameters in layout units and scales
 * them in DeviceParams. Update rebuilds the bitmap and places the popup at the owner's corner plus
 * offset minus size. Initialize must run before Create, because the process-wide g_available flag
 * gates it; afterwards OnOwnerMessage drives the status_ bits that decide when the shadow hides,
 * shows and recomputes.
 */
#include "skin/skin_shadow.h"

#include <cmath>

#include "utils/debug_log.h"

using namespace skinui;

namespace {

// premul(colour, a): the colour's lowest byte is red.
uint32_t ShadowPixel(uint32_t color, uint32_t alpha) {
  // Input is 0x00BBGGRR and output is 0xAARRGGBB, with each channel scaled by alpha/255 and
  // truncated. For example, red 0x76 (118) at alpha 20 gives 118*20/255 = 9. The top byte of the
  // colour is never read.
  const uint32_t r = (color & 0xFF) * alpha / 255;
  const uint32_t g = ((color >> 8) & 0xFF) * alpha / 255;
  const uint32_t b = ((color >> 16) & 0xFF) * alpha / 255;
  return (alpha << 24) | (r << 16) | (g << 8) | b;
}

// Half-open column range [start, end); it counts as empty when start >= end. Span{w, 0} is the
// empty filler used throughout.
struct Span {
  int start;
  int end;
};

}  // namespace

Bitmap MakeShadowBitmap(const std::vector<RowSpan>& region, int w, int h, const ShadowParams& p) {
  const int size = p.size, sharpness = p.sharpness;
  const int W = w + 2 * size, H = h + 2 * size;
  // The bitmap gets its full size before the early return, so even a degenerate call returns (w +
  // 2 size) x (h + 2 size), clamped at zero.
  Bitmap out(std::max(0, W), std::max(0, H), 0);
  if (region.empty() || w <= 0 || h <= 0 || W <= 0 || H <= 0) return out;

  // Window spans, then the shadow spans with an empty entry at either end:
  // shadow row r is spans[r + 1].
  std::vector<Span> window(h, Span{w, 0});
  // Rows past the end of |region|, and rows with end <= start, stay empty. The other rows are
  // clamped to [0, w].
  for (int y = 0; y < h && y < static_cast<int>(region.size()); ++y) {
    const RowSpan& s = region[y];
    if (s.end > s.start) window[y] = Span{std::max(0, s.start), std::min(w, s.end)};
  }
  // With a negative size H is smaller than h, so the array is sized by the larger of the two to
  // keep every window row.
  const int count = std::max(h, H);
  // Entries 0 and count + 1 stay empty and are never written, so erosion can read j - 1 and j + 1
  // at either end.
  std::vector<Span> spans(count + 2, Span{w, 0});
  for (int y = 0; y < h; ++y) {
    // For size >= 0, window row y becomes shadow row y + size, and its columns move right by size.
    // With a negative size the row stays at y, and the columns move left by |size|.
    const int index = y + 1 + std::max(0, size);
    if (index < 1 || index > count) continue;
    spans[index] = window[y].end > window[y].start
                       ? Span{window[y].start + size, window[y].end + size}
                       : Span{w, 0};
  }

  // Erosion: shrink every span by the neighbourhood of three rows.
  std::vector<Span> next(spans.size(), Span{w, 0});
  // There are sharpness - size passes, and none when size >= sharpness. With sharpness 10 and size
  // 6 there are 4 passes, each taking one pixel from both ends of every row.
  for (int pass = 0; pass < sharpness - size; ++pass) {
    for (int j = 1; j <= count; ++j) {
      // An empty neighbour has start w and end 0, which makes this row empty too, so erosion also
      // removes rows at the top and bottom.
      next[j].start = std::max({spans[j - 1].start, spans[j].start, spans[j + 1].start}) + 1;
      next[j].end = std::min({spans[j - 1].end, spans[j].end, spans[j + 1].end}) - 1;
    }
    // The sentinel entries of |next| are never written either, so both buffers keep empty ends
    // after each swap.
    std::swap(spans, next);
  }

  // The round kernel.
  const int K = std::max(sharpness, size);
  // Inside radius C the kernel is fully dark; between C and K it fades. With size 6 and sharpness
  // 10: K = 10 and C = 0, so the whole kernel fades.
  const int C = size > sharpness ? size - sharpness : 0;
  const int side = 2 * K + 1;
  const uint32_t centre = ShadowPixel(p.color, p.darkness);
  std::vector<uint32_t> kernel(static_cast<size_t>(side) * side, 0);
  for (int dy = -K; dy <= K; ++dy) {
    for (int dx = -K; dx <= K; ++dx) {
      const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
      uint32_t v = 0;
      if (d < C) {
        v = centre;
      } else if (d <= K) {
        // K - C never exceeds sharpness, so the factor stays in (0, 1] and f never exceeds
        // darkness. For example, darkness 20, C 0, sharpness 10 at d = 10 gives (1 - 10/11) * 20 =
        // 1.8, truncated to 1.
        const uint32_t f =
            static_cast<uint32_t>((1.0 - (d - C) / (sharpness + 1)) * p.darkness);
        v = ShadowPixel(p.color, f);
      }
      kernel[static_cast<size_t>(dy + K) * side + (dx + K)] = v;
    }
  }

  // Dilation along the edges of each row. Stamps are clipped to the bitmap
  // so that unusual parameters can never write outside it.
  auto stamp = [&](int cx, int cy) {
    for (int dy = -K; dy <= K; ++dy) {
      const int y = cy + dy;
      if (y < 0 || y >= H) continue;
      uint32_t* row = out.row(y);
      const uint32_t* krow = &kernel[static_cast<size_t>(dy + K) * side];
      for (int dx = -K; dx <= K; ++dx) {
        const int x = cx + dx;
        if (x < 0 || x >= W) continue;
        // Pixels share one colour, so comparing the packed values compares alpha first, and the
        // darker value wins wherever stamps overlap.
        if (row[x] < krow[dx + K]) row[x] = krow[dx + K];
      }
    }
  };
  // Shadow row i is spans[i + 1]: its neighbours are spans[i] and spans[i + 2].
  // A row whose neighbour above or below is empty is stamped along its whole
  // length, which draws the top and the bottom bands.
  for (int i = K; i < H - K && i + 2 < static_cast<int>(spans.size()); ++i) {
    const Span above = spans[i], s = spans[i + 1], below = spans[i + 2];
    if (s.start >= s.end) continue;
    int j = s.start;
    // Stamps from the row's start up to one past the later start of its two neighbours. If a
    // neighbour is empty, its start is w, so the whole row is stamped.
    const int first_end = std::min(std::max(above.start, below.start) + 1, s.end);
    for (; j < first_end; ++j) stamp(j, i);
    // Stamps from one before the earlier neighbour end to the row's end. When both neighbours
    // equal this row, only the two outermost pixels are stamped.
    for (j = std::max(j, std::min(above.end, below.end) - 1); j < s.end; ++j) stamp(j, i);
  }

  // Fill the middle and cut out what the window covers.
  const int x_shift = size - p.x_offset;
  // [from, to) covers at least the stamped rows [K, H - K) and reaches out to every row the
  // shifted window covers.
  const int from = std::min(K, std::max(size - p.y_offset, 0));
  const int to = std::max(H - K, std::min(h + size - p.y_offset, h + 2 * size));
  for (int i = from; i < to && i < H && i + 1 < static_cast<int>(spans.size()); ++i) {
    uint32_t* line = out.row(i);
    const Span s{std::max(0, spans[i + 1].start), std::min(W, spans[i + 1].end)};
    // r is the window row lying over bitmap row i. When it is outside [0, h), the whole eroded
    // span gets full darkness.
    const int r = i - size + p.y_offset;
    if (r < 0 || r >= h) {
      for (int j = s.start; j < s.end; ++j) line[j] = centre;
      continue;
    }
    const Span o = window[r];
    for (int j = s.start; j < std::min(o.start + x_shift, s.end); ++j) line[j] = centre;
    // Clears the window's own columns across the whole bitmap row, not just the span, which also
    // removes stamped pixels under the window.
    for (int j = std::max(o.start + x_shift, 0); j < std::min(o.end + x_shift, W); ++j) line[j] = 0;
    for (int j = std::max(o.end + x_shift, s.start); j < s.end; ++j) line[j] = centre;
  }
  return out;
}

// ---- the shadow window ----------------------------------------------------

namespace {
bool g_initialized = false;
bool g_available = false;
}  // namespace

class CSkinShadow::ShadowWindow : public CNativeWindow {
 public:
  intptr_t HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == kWmPaint) {
      // frame points at the owning CSkinShadow's bitmap_ (set in Create), so a repaint shows the
      // latest bitmap.
      if (frame != nullptr) Present(*frame);
      return 0;
    }
    return DefWindowProc(message, wParam, lParam);
  }
  const Bitmap* frame = nullptr;
};

bool CSkinShadow::Initialize(bool require_translucency) {
  // A second call leaves g_available as the first call set it.
  if (g_initialized) return false;
  g_initialized = true;
  // Without translucent windows the shadow would show as a dark frame.
  g_available = WindowSystemAvailable() && (!require_translucency || TranslucentWindowsAvailable());
  return g_available;
}

bool CSkinShadow::IsAvailable() { return g_available; }

CSkinShadow::CSkinShadow() = default;

CSkinShadow::~CSkinShadow() {
  if (window_ != nullptr && window_->GetHWND() != kNoWindow) window_->DestroyWindow();
}

WindowHandle CSkinShadow::window() const {
  return window_ != nullptr ? window_->GetHWND() : kNoWindow;
}

void CSkinShadow::Create(CNativeWindow* owner) {
  // Does nothing before a successful Initialize, and does nothing a second time for the same
  // object.
  if (!g_available || owner == nullptr || window_ != nullptr) return;
  owner_ = owner;
  window_ = std::make_unique<ShadowWindow>();
  window_->frame = &bitmap_;
  // The popup starts at 1x1 at (-1, -1) and owned by the owner; Update gives it its real size and
  // place. If creation fails, window_ is reset, so a later Create may try again.
  if (!window_->Create(owner->GetHWND(), L"SkinShadowWnd", L"", kWsPopup, 0, -1, -1, 1, 1,
                       WindowKind::kShadow)) {
    window_.reset();
    return;
  }
  const uint32_t style = owner->GetStyle();
  // A hidden owner leaves the shadow enabled but hidden. A maximised or minimised owner is
  // visible, but it gets no shadow until it is restored.
  if (!(style & kWsVisible)) {
    status_ = kEnabled;
  } else if (style & (kWsMaximize | kWsMinimize)) {
    status_ = kEnabled | kOwnerVisible;
  } else {
    status_ = kEnabled | kVisible | kOwnerVisible;
    Show();
    Update();
  }
}

void CSkinShadow::Show() {
  if (window_ == nullptr) return;
  window_->ShowWindow(true, false);
  // Keeps the shadow directly below its owner in the stacking order.
  if (owner_ != nullptr) window_->PlaceBelow(owner_->GetHWND());
}

void CSkinShadow::Hide() {
  if (window_ != nullptr) window_->ShowWindow(false, false);
}

ShadowParams CSkinShadow::DeviceParams() const {
  ShadowParams p = params_;
  // Every layout value is within +-20, so four times it fits the fields.
  p.size = static_cast<int8_t>(ScaleLength(params_.size, scale_));
  p.sharpness = static_cast<uint8_t>(ScaleLength(params_.sharpness, scale_));
  p.x_offset = static_cast<int8_t>(ScaleLength(params_.x_offset, scale_));
  p.y_offset = static_cast<int8_t>(ScaleLength(params_.y_offset, scale_));
  return p;
}

void CSkinShadow::SetScale(double scale) {
  // The bound of 4 keeps the scaled values inside the int8_t and uint8_t fields. An unchanged
  // scale skips the rebuild.
  scale = std::clamp(scale, 1.0, 4.0);
  if (scale == scale_) return;
  scale_ = scale;
  if (IsVisible()) Update();
}

void CSkinShadow::Update() {
  if (window_ == nullptr || owner_ == nullptr) return;
  const Rect r = owner_->GetWindowRect();
  const ShadowParams device = DeviceParams();
  // The region is in owner-window rows and is read again on each call, so a changed shape is taken
  // up at the next Update.
  bitmap_ = MakeShadowBitmap(owner_->GetRegion(), r.width(), r.height(), device);
  if (bitmap_.empty()) return;
  // Matches x_shift in MakeShadowBitmap: the owner's left edge lands on bitmap column size -
  // x_offset.
  window_->SetWindowPos(r.left + device.x_offset - device.size,
                        r.top + device.y_offset - device.size, bitmap_.width(),
                        bitmap_.height());
  window_->Present(bitmap_);
  window_->Invalidate();
}

bool CSkinShadow::SetSize(int size) {
  if (size < -20 || size > 20) return false;
  params_.size = static_cast<int8_t>(size);
  if (IsVisible()) Update();
  return true;
}

bool CSkinShadow::SetSharpness(int sharpness) {
  if (sharpness < 0 || sharpness > 20) return false;
  params_.sharpness = static_cast<uint8_t>(sharpness);
  if (IsVisible()) Update();
  return true;
}

bool CSkinShadow::SetDarkness(int darkness) {
  if (darkness < 0 || darkness > 255) return false;
  params_.darkness = static_cast<uint8_t>(darkness);
  if (IsVisible()) Update();
  return true;
}

bool CSkinShadow::SetPosition(int x, int y) {
  if (x < -20 || x > 20 || y < -20 || y > 20) return false;
  params_.x_offset = static_cast<int8_t>(x);
  params_.y_offset = static_cast<int8_t>(y);
  if (IsVisible()) Update();
  return true;
}

bool CSkinShadow::SetColor(uint32_t color) {
  // Any value is accepted, because ShadowPixel reads only the three low bytes.
  params_.color = color;
  if (IsVisible()) Update();
  return true;
}

void CSkinShadow::OnOwnerMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (window_ == nullptr || owner_ == nullptr) return;
  switch (message) {
    case kWmMove:
      if (status_ & kVisible) {
        const Rect r = owner_->GetWindowRect();
        const ShadowParams device = DeviceParams();
        // Moving only repositions the popup; the bitmap stays as it is.
        window_->MoveTo(r.left + device.x_offset - device.size,
                        r.top + device.y_offset - device.size);
      }
      break;
    case kWmSize:
      if (!(status_ & kEnabled)) break;
      // Maximised or minimised hides the shadow but keeps kOwnerVisible, so a later restore shows
      // it again.
      if (wParam == kSizeMaximized || wParam == kSizeMinimized) {
        Hide();
        status_ &= ~kVisible;
      } else if (status_ & kOwnerVisible) {
        // The low 16 bits are the width and the high 16 bits are the height.
        const uint32_t size = static_cast<uint32_t>(lParam) & 0xFFFFFFFF;
        const uint32_t w = size & 0xFFFF, h = size >> 16;
        // Shrinking: recompute now; growing: at the next paint.
        if (w <= (last_owner_size_ & 0xFFFF) && h <= (last_owner_size_ >> 16)) {
          Update();
        } else {
          update_pending_ = true;
        }
        if (!(status_ & kVisible)) {
          Show();
          status_ |= kVisible;
        }
      }
      // Recorded even while maximised, so the first restore compares against the maximised size.
      // That counts as shrinking and recomputes at once.
      last_owner_size_ = static_cast<uint32_t>(lParam);
      break;
    case kWmActivate:
    case kWmExitSizeMove:
      if (status_ & kVisible) Update();
      break;
    case kWmPaint:
      if (update_pending_) {
        Update();
        update_pending_ = false;
      }
      break;
    case kWmShowWindow:
      if (!(status_ & kEnabled)) break;
      if (wParam == 0) {
        Hide();
        status_ &= ~(kVisible | kOwnerVisible);
      } else if (!(status_ & kOwnerVisible)) {
        // Showing from hidden defers the rebuild to the owner's next paint.
        update_pending_ = true;
        Show();
        status_ |= kVisible | kOwnerVisible;
      }
      break;
    case kWmDestroy:
      // window_ itself stays allocated, so the destructor only checks the handle.
      if (window_->GetHWND() != kNoWindow) window_->DestroyWindow();
      break;
    default:
      break;
  }
}
