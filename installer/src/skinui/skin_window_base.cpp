/*
 * Ties a native window to the skin manager_. The manager paints into framebuffer_, which is then
 * presented. Each message goes first to the manager's pre-handler, then to the paint and size
 * handling here, then to the derived window's HandleAppMessage, then to the manager's own handler,
 * and last to the system default. A small drawn message box is also defined here, with its own
 * modal loop, for when the platform dialog is not shown.
 */
#include "skinui/skin_window_base.h"

#include "skinui/painter.h"
#include "skinui/text_layout.h"

using namespace skinui;

// manager_ has this window as its host for the object's whole life; the destructor clears the host
// only after the native window is destroyed.
SkinWindowBase::SkinWindowBase() { manager_.SetHost(this); }

SkinWindowBase::~SkinWindowBase() {
  // Destroy while the derived parts still answer messages.
  if (GetHWND() != kNoWindow) DestroyWindow();
  manager_.SetHost(nullptr);
}

intptr_t SkinWindowBase::HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return HandleWindowMessage(message, wParam, lParam);
}

// The manager draws the whole frame into framebuffer_ before anything is shown, so the screen only
// ever receives a finished frame.
void SkinWindowBase::PaintNow() {
  manager_.Paint(framebuffer_);
  Present(framebuffer_);
}

intptr_t SkinWindowBase::HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  intptr_t result = 0;
  // A message the pre-handler claims never reaches painting, sizing or the derived window; its
  // answer is the one set in result.
  if (manager_.PreMessageHandler(message, wParam, lParam, result)) return result;
  switch (message) {
    case kWmPaint:
      PaintNow();
      return 0;
    case kWmSize:
      // A minimized window's size message is not passed on as a client size, so the layout is not
      // redone for the iconic state.
      if (wParam != kSizeMinimized) {
        manager_.SetClientSize(Size{LParamX(lParam), LParamY(lParam)});
      }
      // A size message is not answered here: it continues to HandleAppMessage and the manager like
      // any other message.
      break;
    default:
      break;
  }
  bool handled = false;
  // The derived window claims a message by setting handled; only what it leaves goes on to the
  // manager's handler.
  result = HandleAppMessage(message, wParam, lParam, handled);
  if (handled) return result;
  if (manager_.MessageHandler(message, wParam, lParam, result, GetKeyModifiers())) return result;
  return DefWindowProc(message, wParam, lParam);
}

bool SkinWindowBase::SetSystemTimer(uint32_t system_id, uint32_t interval_ms) {
  return SetTimer(system_id, interval_ms);
}

void SkinWindowBase::KillSystemTimer(uint32_t system_id) { KillTimer(system_id); }

void SkinWindowBase::PostNotifyWakeup() {
  // Posted, not sent: the call returns at once and the wakeup arrives later through this window's
  // queue.
  skinui::PostMessage(GetHWND(), kWmSkinNotifyQueued, 0, 0);
}

namespace {

// A one-button box that draws its text and button from scratch on every paint message, in layout
// units scaled to the window's density.
class MessageBoxWindow : public CNativeWindow {
 public:
  MessageBoxWindow(const std::wstring& text) : text_(text) {}
  intptr_t HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    switch (message) {
      case kWmPaint: {
        const Size device = GetClientSize();
        const double scale = GetDpiScale();
        Bitmap frame(device.cx, device.cy, 0xFFF0F0F0);
        Painter painter(frame, scale);
        // Laid out in layout units, drawn at the screen's scale.
        const Size size{UnscaleLengthCovering(device.cx, scale),
                        UnscaleLengthCovering(device.cy, scale)};
        FontSpec font;
        font.size = 14;
        DrawTextInRect(painter, TextService::Instance(), font, text_,
                       Rect{16, 12, size.cx - 16, size.cy - 48}, 0xFF202020,
                       kTextWordBreak | kTextVCenter);
        const Rect button = Button(size);
        painter.FillRect(button, 0xFFE1E1E1);
        painter.DrawBorder(button, 1, 0xFFADADAD);
        DrawTextInRect(painter, TextService::Instance(), font, L"确定", button, 0xFF000000,
                       kTextCenter | kTextVCenter | kTextSingleLine);
        Present(frame);
        return 0;
      }
      case kWmLButtonUp:
        // Clicks arrive in device pixels, so the layout-unit button is scaled before the hit test.
        if (ScaleRect(Button(LayoutSize()), GetDpiScale())
                .Contains(Point{LParamX(lParam), LParamY(lParam)})) {
          DestroyWindow();
        }
        return 0;
      case kWmKeyDown:
        // With a single button there is one answer, so Enter, Escape and Space all close the box.
        if (wParam == kVkReturn || wParam == kVkEscape || wParam == kVkSpace) DestroyWindow();
        return 0;
      default:
        return DefWindowProc(message, wParam, lParam);
    }
  }

 private:
  Size LayoutSize() const {
    const Size device = GetClientSize();
    return Size{UnscaleLengthCovering(device.cx, GetDpiScale()),
                UnscaleLengthCovering(device.cy, GetDpiScale())};
  }
  // An 80 by 28 layout-unit button, 16 from the right edge and 12 from the bottom; for a 320 by
  // 130 box it is {224, 90, 304, 118}.
  static Rect Button(Size size) {
    return Rect{size.cx - 96, size.cy - 40, size.cx - 16, size.cy - 12};
  }
  std::wstring text_;
};

}  // namespace

void ShowSystemMessageBox(const std::wstring& text, const std::wstring& caption) {
  // The platform dialog is tried first; the drawn box is used only when that is not shown and a
  // window system exists.
  if (PlatformMessageBox(text, caption) || !WindowSystemAvailable()) return;
  MessageBoxWindow box(text);
  const Size size = ScaleSize(Size{320, 130}, DisplayScale());
  if (!box.Create(kNoWindow, L"SkinUIMessageBox", caption, kWsVisible | kWsPopup, 0, -1, -1,
                  size.cx, size.cy)) {
    return;
  }
  Message msg;
  // A modal loop that runs until the box is destroyed. A quit message ends it and is posted again
  // so that the main loop also exits.
  while (IsWindow(box.GetHWND())) {
    if (!GetMessage(msg)) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    DispatchMessage(msg);
  }
}
