// The Win32 backend of the native window interface: the message numbers are
// the system's own, so messages pass straight through; the window handle is
// the HWND.
#include "skinui/native_window.h"

#include <windows.h>
// The interface's names are plain; drop the system's wide-character macros.
#undef GetMessage
#undef PeekMessage
#undef DispatchMessage
#undef PostMessage
#undef SendMessage
#undef DefWindowProc

#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace skinui {
namespace {

// Guards g_windows and g_classes. Each access takes it only briefly, since window procedures call
// back into this file.
std::mutex g_mutex;
// Filled at WM_NCCREATE and emptied at WM_NCDESTROY; messages for a handle not in the map go to
// DefWindowProcW.
std::map<HWND, CNativeWindow*> g_windows;  // our live windows
// Names of the window classes registered so far, so that each name is registered only once per
// process.
std::set<std::wstring> g_classes;

HWND H(WindowHandle w) { return reinterpret_cast<HWND>(w); }

// Returns null for a window that is not ours or has already passed WM_NCDESTROY.
CNativeWindow* Lookup(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second;
}

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

// The per-monitor DPI functions came with Windows 8.1 (shcore) and 10
// (user32); they are looked up at run time so that the program still starts
// where they are missing, and falls back to the screen's LOGPIXELSY.
struct DpiFunctions {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  using SetAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
  using SetDpiAwareFn = BOOL(WINAPI*)();

  // user32 is always loaded in a GUI process, so a handle lookup is enough there; shcore must be
  // loaded, and it stays loaded.
  DpiFunctions() {
    HMODULE user32 = GetModuleHandleW(L"USER32.DLL");
    if (user32 != nullptr) {
      get_dpi_for_window = reinterpret_cast<GetDpiForWindowFn>(
          reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
      set_awareness_context = reinterpret_cast<SetAwarenessContextFn>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
      set_dpi_aware = reinterpret_cast<SetDpiAwareFn>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")));
    }
    HMODULE shcore = LoadLibraryW(L"SHCORE.DLL");
    if (shcore != nullptr) {
      get_dpi_for_monitor = reinterpret_cast<GetDpiForMonitorFn>(
          reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    }
    // The executable's manifest declares per-monitor awareness; a program
    // without one (a test) declares it here, before its first window. Once
    // declared, the call fails and changes nothing.
    const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));
    // If the newer call exists but fails because awareness is already declared, nothing else is
    // tried; the older system-wide call is used only where the newer one does not exist.
    if (set_awareness_context == nullptr || !set_awareness_context(kPerMonitorAwareV2)) {
      if (set_awareness_context == nullptr && set_dpi_aware != nullptr) set_dpi_aware();
    }
  }

  GetDpiForWindowFn get_dpi_for_window = nullptr;
  GetDpiForMonitorFn get_dpi_for_monitor = nullptr;
  SetAwarenessContextFn set_awareness_context = nullptr;
  SetDpiAwareFn set_dpi_aware = nullptr;
};

// A function-local static, so the lookups and the awareness declaration happen once, on the first
// call.
const DpiFunctions& Dpi() {
  static const DpiFunctions functions;
  return functions;
}

// Falls back to kBaseDpi when the screen DC cannot be had or reports a non-positive density.
int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : kBaseDpi;
  if (dc != nullptr) ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : kBaseDpi;
}

// Uses the monitor's effective DPI (its vertical value) where shcore provides it; otherwise uses
// the screen's system-wide DPI.
int MonitorDpi(HMONITOR monitor) {
  const DpiFunctions& f = Dpi();
  UINT x = 0, y = 0;
  constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
  if (monitor != nullptr && f.get_dpi_for_monitor != nullptr &&
      SUCCEEDED(f.get_dpi_for_monitor(monitor, kEffectiveDpi, &x, &y)) && y > 0) {
    return static_cast<int>(y);
  }
  return ScreenDpi();
}

// Tries the per-window DPI first, then the DPI of the nearest monitor, then the screen's.
int WindowDpi(HWND hwnd) {
  const DpiFunctions& f = Dpi();
  if (f.get_dpi_for_window != nullptr) {
    const UINT dpi = f.get_dpi_for_window(hwnd);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  return MonitorDpi(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}

KeyModifiers CurrentModifiers() {
  // The high bit of GetKeyState is set when the key was down as the current message was generated.
  return KeyModifiers{(GetKeyState(VK_SHIFT) & 0x8000) != 0, (GetKeyState(VK_CONTROL) & 0x8000) != 0,
                      (GetKeyState(VK_MENU) & 0x8000) != 0};
}

}  // namespace

class CNativeWindow::Backend {
 public:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE is the first message that carries the lpCreateParams pointer Create passes.
    // Mapping the handle here lets WM_CREATE and every later message reach the object and lets
    // Create see handle_ set. Earlier messages get the default procedure.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      auto* self = static_cast<CNativeWindow*>(create->lpCreateParams);
      self->handle_ = reinterpret_cast<WindowHandle>(hwnd);
      // The guard ends with this block. Lookup below takes the same non-recursive mutex, so the
      // lock must be released first.
      std::lock_guard<std::mutex> lock(g_mutex);
      g_windows[hwnd] = self;
    }
    CNativeWindow* self = Lookup(hwnd);
    if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
      case WM_ERASEBKGND:
        // Reported as erased, so the system fills nothing before the frame is presented.
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint validate the update region; without them the system would keep
        // sending WM_PAINT.
        BeginPaint(hwnd, &ps);
        self->HandleMessage(kWmPaint, 0, 0);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_MOUSEACTIVATE:
        // A window with WS_EX_NOACTIVATE, such as the shadow, is not activated by a click.
        if (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) return MA_NOACTIVATE;
        break;
      case WM_MOUSEMOVE: {
        // Asks for a WM_MOUSELEAVE when the pointer leaves. Tracking is cancelled by each leave,
        // so it is requested again on every move.
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
        // The modifier state at the time of this input is stored for the handlers, which then read
        // it without querying the keyboard.
        self->modifiers_ = CurrentModifiers();
        break;
      }
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_CHAR:
      case WM_SYSKEYDOWN:
        self->modifiers_ = CurrentModifiers();
        break;
      case WM_DPICHANGED: {
        // Moved to a monitor of another density: the window's content
        // follows first, then the window takes the size the system
        // suggests (its WM_SIZE lays the content out again).
        self->HandleMessage(kWmDpiChanged, wParam, 0);
        const RECT* r = reinterpret_cast<const RECT*>(lParam);
        if (r != nullptr) {
          ::SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
      }
      case WM_NCDESTROY: {
        // The handler still sees a valid handle_. Afterwards the window leaves the map, handle_ is
        // cleared, and OnFinalMessage is the last use of self here.
        LRESULT r = self->HandleMessage(message, wParam, lParam);
        {
          std::lock_guard<std::mutex> lock(g_mutex);
          g_windows.erase(hwnd);
        }
        self->handle_ = kNoWindow;
        self->OnFinalMessage();
        return r;
      }
      default:
        break;
    }
    // Every message that reaches this point, including those above that only break, goes to the
    // object's HandleMessage.
    return self->HandleMessage(message, wParam, lParam);
  }
};

// The user's input first, as on X11: the system would serve every posted
// message before it, so a busy worker could keep a click waiting.
static bool TakeInput(MSG& m) { return ::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT) != 0; }

// Waits for the next message, taking input first. When GetMessageW returns 0 (WM_QUIT) or -1
// (error), the message becomes kWmQuit and false is returned; after WM_QUIT, wParam still holds
// the exit code, which callers post again.
bool GetMessage(Message& msg) {
  MSG m;
  if (TakeInput(m)) {
    msg = Message{reinterpret_cast<WindowHandle>(m.hwnd), m.message, m.wParam, m.lParam, m.time};
    return true;
  }
  BOOL r = ::GetMessageW(&m, nullptr, 0, 0);
  msg = Message{reinterpret_cast<WindowHandle>(m.hwnd), m.message, m.wParam, m.lParam, m.time};
  if (r <= 0) {
    msg.message = kWmQuit;
    return false;
  }
  return true;
}

// Does not wait: it takes input first, then any other message, and returns false when the queue is
// empty.
bool PeekMessage(Message& msg) {
  MSG m;
  if (!TakeInput(m) && !::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) return false;
  msg = Message{reinterpret_cast<WindowHandle>(m.hwnd), m.message, m.wParam, m.lParam, m.time};
  return true;
}

intptr_t DispatchMessage(const Message& msg) {
  MSG m{};
  m.hwnd = H(msg.window);
  m.message = msg.message;
  m.wParam = msg.wParam;
  m.lParam = msg.lParam;
  m.time = msg.time;
  ::TranslateMessage(&m);
  return ::DispatchMessageW(&m);
}

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return ::PostMessageW(H(window), message, wParam, lParam) != FALSE;
}

void PostQuitMessage(int exit_code) { ::PostQuitMessage(exit_code); }

intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // A message to no window returns 0 without calling the system.
  if (window == kNoWindow) return 0;
  return ::SendMessageW(H(window), message, wParam, lParam);
}

CNativeWindow* FromHandle(WindowHandle window) { return Lookup(H(window)); }

bool IsWindow(WindowHandle window) {
  // A handle counts only if the system window exists and is one of ours, so a foreign or reused
  // handle reads as gone.
  return window != kNoWindow && ::IsWindow(H(window)) && Lookup(H(window)) != nullptr;
}

bool WindowSystemAvailable() { return true; }

// Point (0, 0) always lies on the primary monitor, whose density serves before a window exists.
double DisplayScale() {
  const POINT origin{0, 0};
  return ScaleForDpi(MonitorDpi(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY)));
}

double CNativeWindow::GetDpiScale() const {
  // Before Create, or after destruction, the primary monitor's scale is used.
  if (handle_ == kNoWindow) return DisplayScale();
  return ScaleForDpi(WindowDpi(H(handle_)));
}

// Shows the system dialog and waits until it is dismissed; it always answers true.
bool PlatformMessageBox(const std::wstring& text, const std::wstring& caption) {
  ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_ICONHAND);
  return true;
}

// Does nothing in this backend; the icon comes from the class registration in Create.
void CNativeWindow::SetIcon(const std::vector<std::shared_ptr<Bitmap>>&) {}

bool BringOthersWindowToFront(const std::wstring& class_name, const std::wstring& title) {
  HWND window = ::FindWindowW(class_name.c_str(), title.c_str());
  if (window == nullptr) return false;
  // A minimized window is restored first, so bringing it forward makes it visible.
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  // A dialog open over the window is what the user must answer: it goes first.
  HWND popup = ::GetLastActivePopup(window);
  ::SetForegroundWindow(popup != nullptr ? popup : window);
  return true;
}

bool TranslucentWindowsAvailable() {
  HMODULE user32 = GetModuleHandleW(L"USER32.DLL");
  // Layered windows are available when user32 exports UpdateLayeredWindow.
  return user32 != nullptr && GetProcAddress(user32, "UpdateLayeredWindow") != nullptr;
}

bool CNativeWindow::Create(WindowHandle owner, const std::wstring& class_name,
                           const std::wstring& title, uint32_t style, uint32_t ex_style, int x,
                           int y, int cx, int cy, WindowKind kind) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  Dpi();  // declares the DPI awareness before the first window
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the first Create for a class name registers it, so the kind of that first window sets
    // the class style for all later windows with that name.
    if (g_classes.insert(class_name).second) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      // Shadow windows redraw completely on any resize; other windows receive double-clicks.
      wc.style = kind == WindowKind::kShadow ? (CS_HREDRAW | CS_VREDRAW) : CS_DBLCLKS;
      wc.lpfnWndProc = Backend::WindowProc;
      wc.hInstance = instance;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(145));
      wc.lpszClassName = class_name.c_str();
      RegisterClassExW(&wc);
    }
  }
  style_ = style;
  ex_style_ = ex_style;
  owner_ = owner;
  // Borderless: a popup that keeps the system menu (Alt+F4) and minimising.
  DWORD win_style = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
  DWORD win_ex = ex_style;
  // A shadow window ignores ex_style: it is layered, lets clicks pass through, is never activated,
  // and stays off the taskbar.
  if (kind == WindowKind::kShadow) {
    win_style = WS_POPUP;
    win_ex = WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW;
  }
  if (cx <= 0) cx = 400;
  if (cy <= 0) cy = 300;
  // -1 in either coordinate centres the window on the primary screen; for example, 320 by 130 on
  // 1920 by 1080 goes to (800, 475).
  if (x == -1 || y == -1) {
    x = (GetSystemMetrics(SM_CXSCREEN) - cx) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - cy) / 2;
  }
  HWND hwnd = CreateWindowExW(win_ex, class_name.c_str(), title.c_str(), win_style, x, y, cx, cy,
                              H(owner), nullptr, instance, this);
  if (hwnd == nullptr) return false;
  if (style & kWsVisible) ShowWindow(true);
  // handle_ is set by WindowProc during CreateWindowExW; a window that never reached WM_NCCREATE
  // makes Create fail.
  return handle_ != kNoWindow;
}

void CNativeWindow::DestroyWindow() {
  // WM_NCDESTROY arrives before this returns, so handle_ is already cleared when the call comes
  // back.
  if (handle_ != kNoWindow) ::DestroyWindow(H(handle_));
}

void CNativeWindow::ShowWindow(bool show, bool activate) {
  if (handle_ == kNoWindow) return;
  if (show) {
    // style_ keeps kWsVisible in step with the shown state; SW_SHOWNA shows the window without
    // taking activation.
    style_ |= kWsVisible;
    ::ShowWindow(H(handle_), activate ? SW_SHOW : SW_SHOWNA);
  } else {
    style_ &= ~kWsVisible;
    ::ShowWindow(H(handle_), SW_HIDE);
  }
}

bool CNativeWindow::IsVisible() const { return handle_ != kNoWindow && IsWindowVisible(H(handle_)); }

void CNativeWindow::Minimize() {
  if (handle_ != kNoWindow) ::ShowWindow(H(handle_), SW_MINIMIZE);
}

bool CNativeWindow::IsMinimized() const { return handle_ != kNoWindow && IsIconic(H(handle_)); }

void CNativeWindow::Restore() {
  if (handle_ != kNoWindow) ::ShowWindow(H(handle_), SW_RESTORE);
}

void CNativeWindow::SetForeground() {
  if (handle_ != kNoWindow) {
    SetForegroundWindow(H(handle_));
    SetFocus(H(handle_));
  }
}

// Inserting after |above| in the z-order puts this window directly beneath it, without moving,
// sizing or activating it.
void CNativeWindow::PlaceBelow(WindowHandle above) {
  if (handle_ == kNoWindow || above == kNoWindow) return;
  ::SetWindowPos(H(handle_), H(above), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CNativeWindow::SetWindowPos(int x, int y, int cx, int cy) {
  if (handle_ == kNoWindow) return;
  ::SetWindowPos(H(handle_), nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CNativeWindow::MoveTo(int x, int y) {
  if (handle_ == kNoWindow) return;
  ::SetWindowPos(H(handle_), nullptr, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
}

Rect CNativeWindow::GetWindowRect() const {
  RECT r{};
  if (handle_ != kNoWindow) ::GetWindowRect(H(handle_), &r);
  return Rect{r.left, r.top, r.right, r.bottom};
}

Size CNativeWindow::GetClientSize() const {
  RECT r{};
  if (handle_ != kNoWindow) ::GetClientRect(H(handle_), &r);
  return Size{r.right - r.left, r.bottom - r.top};
}

// The monitor's work area, which excludes the taskbar; if the monitor information cannot be read,
// the primary work area is used.
Rect CNativeWindow::GetWorkArea() const {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromWindow(H(handle_), MONITOR_DEFAULTTONEAREST);
  if (!GetMonitorInfoW(monitor, &info)) {
    RECT r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return Rect{r.left, r.top, r.right, r.bottom};
  }
  return Rect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

// spans holds one entry per row, indexed by y. Runs of equal rows merge into one band; for
// example, rows 0 to 9 all spanning [2, 98) give the rectangle (2, 0, 98, 10). Rows with end <=
// start are left out, and empty spans removes the region. region_ is stored even before the window
// exists.
void CNativeWindow::SetRegion(const std::vector<RowSpan>& spans) {
  region_ = spans;
  if (handle_ == kNoWindow) return;
  if (spans.empty()) {
    SetWindowRgn(H(handle_), nullptr, TRUE);
    return;
  }
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  for (size_t y = 0; y < spans.size();) {
    size_t end = y + 1;
    while (end < spans.size() && spans[end].start == spans[y].start && spans[end].end == spans[y].end) {
      ++end;
    }
    if (spans[y].end > spans[y].start) {
      HRGN band = CreateRectRgn(spans[y].start, static_cast<int>(y), spans[y].end, static_cast<int>(end));
      CombineRgn(region, region, band, RGN_OR);
      DeleteObject(band);
    }
    y = end;
  }
  SetWindowRgn(H(handle_), region, TRUE);  // the system owns the region now
}

void CNativeWindow::EnableWindow(bool enable) {
  if (handle_ != kNoWindow) ::EnableWindow(H(handle_), enable ? TRUE : FALSE);
}

bool CNativeWindow::IsWindowEnabled() const {
  return handle_ != kNoWindow && ::IsWindowEnabled(H(handle_));
}

void CNativeWindow::Invalidate() {
  // Passing FALSE leaves the background alone; the window is repainted at its next WM_PAINT.
  if (handle_ != kNoWindow) InvalidateRect(H(handle_), nullptr, FALSE);
}

void CNativeWindow::Present(const Bitmap& frame) {
  if (handle_ == kNoWindow || frame.empty()) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = frame.width();
  // A negative height makes the DIB top-down, so the frame's first row is the top row; its pixels
  // are read as 32-bit rows without padding.
  info.bmiHeader.biHeight = -frame.height();
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HWND hwnd = H(handle_);
  // Layered windows are drawn only through UpdateLayeredWindow, which also sets their position and
  // size from the current window rectangle.
  if (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) {
    // A layered window takes premultiplied pixels with per-pixel alpha.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib != nullptr) {
      std::memcpy(bits, frame.data(), static_cast<size_t>(frame.width()) * frame.height() * 4);
      HGDIOBJ old = SelectObject(memory, dib);
      RECT r;
      ::GetWindowRect(hwnd, &r);
      POINT dst{r.left, r.top}, src{0, 0};
      SIZE size{frame.width(), frame.height()};
      BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
      UpdateLayeredWindow(hwnd, screen, &dst, &size, memory, &src, 0, &blend, ULW_ALPHA);
      SelectObject(memory, old);
      DeleteObject(dib);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return;
  }
  // Drawn straight to the window's DC, outside BeginPaint, so a frame can be presented at any
  // time, not only during a paint.
  HDC dc = GetDC(hwnd);
  SetDIBitsToDevice(dc, 0, 0, frame.width(), frame.height(), 0, 0, 0, frame.height(), frame.data(),
                    &info, DIB_RGB_COLORS);
  ReleaseDC(hwnd, dc);
}

bool CNativeWindow::SetTimer(uintptr_t id, uint32_t interval_ms) {
  // The system then sends WM_TIMER with |id| to this window; nothing is set without a window.
  return handle_ != kNoWindow && ::SetTimer(H(handle_), id, interval_ms, nullptr) != 0;
}

void CNativeWindow::KillTimer(uintptr_t id) {
  if (handle_ != kNoWindow) ::KillTimer(H(handle_), id);
}

std::wstring CNativeWindow::GetClipboardText() {
  std::wstring text;
  // Opening fails while another window holds the clipboard; the answer is then empty.
  if (!OpenClipboard(H(handle_))) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

intptr_t CNativeWindow::HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The base class answers everything with the system default; derived windows override this.
  return DefWindowProc(message, wParam, lParam);
}

intptr_t CNativeWindow::DefWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (handle_ == kNoWindow) return 0;
  return ::DefWindowProcW(H(handle_), message, wParam, lParam);
}

}  // namespace skinui
