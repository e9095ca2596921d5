// The X11 backend of the native window interface: Xlib windows cut to shape
// with XShape, input translated into the Win32 message numbers, and a
// per-thread message queue that worker threads wake through a pipe.
#include "skinui/native_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "utils/debug_log.h"
#include "utils/system.h"
#include "utils/text.h"

namespace skinui {
namespace {

// Milliseconds on the steady clock, so timer due times never jump when the wall clock is changed;
// only the difference between two readings means anything.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// One per thread that owns windows (or posts to itself).
struct ThreadQueue {
  // Creates the self-pipe that wakes WaitForWork's poll. Both ends are non-blocking, so Wake never
  // stalls on a full pipe and DrainWake stops once it is empty; both are close-on-exec, so child
  // processes do not inherit them. If pipe fails, both stay -1, Wake and DrainWake do nothing, and
  // poll skips the negative descriptor.
  ThreadQueue() {
    int fds[2];
    if (pipe(fds) == 0) {
      wake_read = fds[0];
      wake_write = fds[1];
      fcntl(wake_read, F_SETFL, O_NONBLOCK);
      fcntl(wake_write, F_SETFL, O_NONBLOCK);
      fcntl(wake_read, F_SETFD, FD_CLOEXEC);
      fcntl(wake_write, F_SETFD, FD_CLOEXEC);
    }
  }
  ~ThreadQueue() {
    if (wake_read >= 0) close(wake_read);
    if (wake_write >= 0) close(wake_write);
  }
  void Wake() {
    if (wake_write >= 0) {
      // One byte is enough: the reader only cares that the pipe became readable, not how many
      // wakes were asked for.
      char c = 1;
      ssize_t ignored = write(wake_write, &c, 1);  // a full pipe already wakes the loop
      (void)ignored;
    }
  }
  void DrainWake() {
    // Reads in 256-byte chunks until read returns 0 or fails with nothing left, so the next poll
    // blocks again until a fresh Wake.
    char buffer[256];
    while (wake_read >= 0 && read(wake_read, buffer, sizeof buffer) > 0) {
    }
  }

  // Only posted needs the lock, because PostMessage on other threads pushes into it; everything
  // below is touched by the owning thread alone.
  std::mutex mutex;
  std::deque<Message> posted;  // guarded by mutex
  int wake_read = -1;
  int wake_write = -1;
  // The rest belongs to the owning thread.
  std::deque<Message> input;
  // Set by PostQuitMessage; it becomes a single kWmQuit once input and posted are both empty.
  bool quit = false;
  int quit_code = 0;
  // due is an absolute NowMs time. An interval of 0 is rescheduled as 1 ms, so such a timer cannot
  // fire on every pass of the loop.
  struct Timer {
    WindowHandle window;
    uintptr_t id;
    uint32_t interval;
    uint64_t due;
  };
  std::vector<Timer> timers;
};

std::shared_ptr<ThreadQueue>& CurrentQueuePtr() {
  // Each thread gets its own queue on first use. It is kept in a shared_ptr so window records and
  // PostMessage callers on other threads can keep it alive while they use it.
  thread_local std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
  return queue;
}
ThreadQueue& CurrentQueue() { return *CurrentQueuePtr(); }

// State for one window, owned by Globals::windows and keyed by the handle Create gives out; object
// is the CNativeWindow whose HandleMessage receives this window's messages, and queue is the
// creating thread's queue.
struct WindowRecord {
  CNativeWindow* object = nullptr;
  std::shared_ptr<ThreadQueue> queue;
  ::Window xid = 0;
  // Only kNormal windows take mouse and keyboard input; kShadow windows get a 32-bit visual,
  // override-redirect and an empty input shape.
  WindowKind kind = WindowKind::kNormal;
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  // Used by Present for XPutImage; freed in DestroyWindow, or by ~Globals for windows still open
  // at exit.
  GC gc = nullptr;
  bool enabled = true;
  bool visible = false;
  bool minimized = false;
  // Set by Expose, MapNotify, ShowWindow and Invalidate. TakeMessage turns it into one kWmPaint
  // for a visible window and clears it, so many exposures collapse into one paint.
  bool dirty = false;
  // Focus can only go to a viewable window, so ShowWindow records the wish and the MapNotify
  // handler acts on it.
  bool want_focus = false;
  // Set first thing in DestroyWindow. From then on Translate, PostMessage and FromHandle ignore
  // the window, while its teardown messages still reach the object.
  bool destroying = false;
  // Root coordinates; right and bottom are left plus width and top plus height.
  Rect rect;
  // Caption drag state. The new position is drag_origin plus the pointer's root movement since
  // drag_root: a window at (100,50), pressed at root (130,60) and moved to (150,90), goes to
  // (120,80).
  bool dragging = false;
  Point drag_root;
  Point drag_origin;
};

// The display is opened by the first window and kept for the process.
struct Globals {
  // A program may end with windows still open (exit() after a message box):
  // their graphics contexts are client memory of ours. Freeing one only
  // queues a request, so this is safe even when the X server has already
  // gone; the display itself stays open for whatever runs after us at exit.
  ~Globals() {
    // Without a display no record can hold a GC, and XFreeGC needs the display.
    if (display == nullptr) return;
    for (auto& [handle, record] : windows) {
      if (record->gc != nullptr) XFreeGC(display, record->gc);
      record->gc = nullptr;
    }
  }

  std::mutex mutex;  // guards windows and next_handle
  std::map<WindowHandle, std::unique_ptr<WindowRecord>> windows;
  // Handles start at 1 and grow by one for each window; none is handed out twice, so a stale
  // handle finds no record.
  WindowHandle next_handle = 1;
  Display* display = nullptr;
  // Makes OpenDisplay try XOpenDisplay only once; after a failure, later calls return null without
  // trying again.
  bool display_tried = false;
  double scale = 1.0;  // device pixels per layout unit on this display
  // Filled by OpenDisplay in one XInternAtoms call; they stay 0 until the display is open.
  Atom wm_protocols = 0, wm_delete = 0, motif_hints = 0, net_wm_name = 0, utf8_string = 0,
       net_workarea = 0, clipboard = 0, clip_property = 0, net_wm_window_type = 0,
       net_wm_type_dialog = 0,
       net_wm_icon = 0, compositing_manager = 0;
};

Globals& G() {
  // Built on first use; its destructor runs at process exit.
  static Globals g;
  return g;
}

// Installed as Xlib's error handler, so a protocol error (for example a request on a window that
// is already gone) is logged, and returning 0 lets the program go on instead of ending in Xlib's
// default handler.
int IgnoreXError(Display* display, XErrorEvent* error) {
  char text[256] = {0};
  XGetErrorText(display, error->error_code, text, sizeof text);
  DEBUG_LOG(L"X error %d (request %d): %s", static_cast<int>(error->error_code),
            static_cast<int>(error->request_code), Utils::Utf8ToWide(text));
  return 0;
}

// GDK_SCALE, as desktop toolkits read it: a whole factor from 1 to 4; 0
// when unset or not such a number.
int GdkScaleOverride() {
  const char* text = std::getenv("GDK_SCALE");
  if (text == nullptr || *text == 0) return 0;
  char* end = nullptr;
  // strtol with the end check rejects anything but a whole number: "2" gives 2, while "2x", "1.5"
  // and "5" all give 0.
  const long value = std::strtol(text, &end, 10);
  if (*end != 0 || value < 1 || value > 4) return 0;
  return static_cast<int>(value);
}

// Xft.dpi of the display's resource database (what xrdb loaded), 0 when
// there is none or it is not a number.
double XftDpi(Display* d) {
  // Null when the server has no resource database loaded.
  const char* resources = XResourceManagerString(d);
  if (resources == nullptr) return 0;
  // Must come before any other Xrm call.
  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources);
  if (database == nullptr) return 0;
  double dpi = 0;
  char* type = nullptr;
  XrmValue value{};
  // value.addr points into the database, so the number is parsed before XrmDestroyDatabase frees
  // it.
  if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    char* end = nullptr;
    dpi = std::strtod(value.addr, &end);
    // "144" gives 144; "abc" leaves end at the start and gives 0; "-5" gives 0, and so does NaN,
    // because !(dpi > 0) also catches it.
    if (end == value.addr || !(dpi > 0)) dpi = 0;
  }
  XrmDestroyDatabase(database);
  return dpi;
}

// The scale of the display: GDK_SCALE when set, else Xft.dpi / 96, else 1.
double ReadDisplayScale(Display* d) {
  // An accepted GDK_SCALE wins outright: GDK_SCALE=2 gives 2.0 whatever Xft.dpi says.
  if (const int whole = GdkScaleOverride()) return whole;
  const double dpi = XftDpi(d);
  if (dpi <= 0) return 1.0;
  // A dpi below the base is raised to 1.0, so a low Xft.dpi never shrinks the interface; anything
  // above four times the base is capped at 4.0.
  return std::clamp(dpi / kBaseDpi, 1.0, 4.0);
}

Display* OpenDisplay() {
  Globals& g = G();
  // The first call settles the result for the whole process; later calls return the cached display
  // or null.
  if (g.display_tried) return g.display;
  g.display_tried = true;
  g.display = XOpenDisplay(nullptr);
  if (g.display == nullptr) {
    DEBUG_LOG(L"no X display");
    return nullptr;
  }
  // The handler goes in before any request that could fail.
  XSetErrorHandler(IgnoreXError);
  g.scale = ReadDisplayScale(g.display);
  DEBUG_LOG(L"display scale %d%%", static_cast<int>(g.scale * 100 + 0.5));
  // The atoms in one round trip to the server, not one each.
  const std::string compositing = "_NET_WM_CM_S" + std::to_string(DefaultScreen(g.display));
  const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_MOTIF_WM_HINTS", "_NET_WM_NAME",
                         "UTF8_STRING", "_NET_WORKAREA", "CLIPBOARD", "VANTELO_CLIPBOARD",
                         "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_ICON",
                         compositing.c_str()};
  // targets must follow names position by position; the static_assert checks only that the counts
  // match.
  Atom* targets[] = {&g.wm_protocols, &g.wm_delete, &g.motif_hints, &g.net_wm_name,
                     &g.utf8_string, &g.net_workarea, &g.clipboard, &g.clip_property,
                     &g.net_wm_window_type, &g.net_wm_type_dialog, &g.net_wm_icon,
                     &g.compositing_manager};
  static_assert(std::size(names) == std::size(targets));
  Atom atoms[std::size(names)] = {};
  // only_if_exists is False, so each atom is created when the server lacks it and every target
  // receives a real atom. The cast only satisfies Xlib's char** prototype.
  XInternAtoms(g.display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
  for (size_t i = 0; i < std::size(names); ++i) *targets[i] = atoms[i];
  return g.display;
}

// The lock is held only for the lookup. The record stays owned by the map until DestroyWindow
// erases it; null for unknown handles.
WindowRecord* Find(WindowHandle handle) {
  Globals& g = G();
  std::lock_guard<std::mutex> lock(g.mutex);
  auto it = g.windows.find(handle);
  return it == g.windows.end() ? nullptr : it->second.get();
}

// A linear scan of all windows; an xid this process did not create gives kNoWindow.
WindowHandle FindByXid(::Window xid) {
  Globals& g = G();
  std::lock_guard<std::mutex> lock(g.mutex);
  for (auto& [handle, record] : g.windows) {
    if (record->xid == xid) return handle;
  }
  return kNoWindow;
}

uint32_t VirtualKey(KeySym sym) {
  // Letters fold to upper case, as Win32 virtual keys do: XK_b and XK_B both give 'B'.
  if (sym >= XK_a && sym <= XK_z) return static_cast<uint32_t>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<uint32_t>('A' + (sym - XK_A));
  if (sym >= XK_0 && sym <= XK_9) return static_cast<uint32_t>('0' + (sym - XK_0));
  // F1 to F12 map onto consecutive codes from 0x70, so F3 gives 0x72.
  if (sym >= XK_F1 && sym <= XK_F12) return static_cast<uint32_t>(0x70 + (sym - XK_F1));
  switch (sym) {
    case XK_Escape: return kVkEscape;
    case XK_Return: case XK_KP_Enter: return kVkReturn;
    case XK_BackSpace: return kVkBack;
    case XK_Tab: case XK_ISO_Left_Tab: return kVkTab;  // Shift+Tab gives the second
    case XK_Delete: case XK_KP_Delete: return kVkDelete;
    case XK_Home: case XK_KP_Home: return kVkHome;
    case XK_End: case XK_KP_End: return kVkEnd;
    case XK_Left: case XK_KP_Left: return kVkLeft;
    case XK_Right: case XK_KP_Right: return kVkRight;
    case XK_Up: case XK_KP_Up: return kVkUp;
    case XK_Down: case XK_KP_Down: return kVkDown;
    case XK_space: return kVkSpace;
    case XK_Shift_L: case XK_Shift_R: return kVkShift;
    case XK_Control_L: case XK_Control_R: return kVkControl;
    case XK_Alt_L: case XK_Alt_R: return kVkMenu;
    // 0 means no virtual key; callers then post no key message.
    default: return 0;
  }
}

// The character a key produces, 0 for none.
wchar_t KeyCharacter(KeySym sym) {
  // Latin-1 keysyms equal their code points, so XK_a (0x61) gives 'a'. Keysyms of the form
  // 0x01000000 plus a code point are the X Unicode keysyms: 0x01000416 gives U+0416. Anything else
  // gives 0.
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<wchar_t>(sym);
  if ((sym & 0xFF000000) == 0x01000000) return static_cast<wchar_t>(sym & 0x00FFFFFF);
  return 0;
}

KeyModifiers ModifiersOf(unsigned state) {
  // Mod1 is taken as Alt.
  return KeyModifiers{(state & ShiftMask) != 0, (state & ControlMask) != 0, (state & Mod1Mask) != 0};
}

// Root coordinates of the window's origin.
Point RootOrigin(Display* d, ::Window xid) {
  int x = 0, y = 0;
  ::Window child;
  // ConfigureNotify reports coordinates relative to the parent, which under a reparenting window
  // manager is its frame, so the root position is asked for instead.
  XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return Point{x, y};
}

void PushInput(WindowHandle handle, WindowRecord& r, uint32_t message, uintptr_t w, intptr_t l) {
  // Only Translate calls this, on the thread reading the display; the message goes to the window's
  // own input queue, stamped with the tick count.
  r.queue->input.push_back(Message{handle, message, w, l, Utils::TickCount()});
}

}  // namespace

// A nested class, so translation can reach CNativeWindow's private modifiers_ and handle_.
class CNativeWindow::Backend {
 public:
  static void SetModifiers(CNativeWindow* w, const KeyModifiers& m) { w->modifiers_ = m; }
  static void Forget(CNativeWindow* w) { w->handle_ = kNoWindow; }

  // Turns one X event into messages on the window's queue (or acts on it).
  static void Translate(XEvent& ev) {
    Globals& g = G();
    Display* d = g.display;
    // MappingNotify concerns the keyboard, not one of our windows; refreshing keeps XLookupString
    // using the new layout.
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      return;
    }
    // Events for windows that are unknown or being destroyed are dropped here.
    WindowHandle handle = FindByXid(ev.xany.window);
    WindowRecord* r = Find(handle);
    if (r == nullptr || r->destroying) return;
    // Shadow and disabled windows get no mouse or keyboard messages; a close request checks
    // enabled on its own.
    const bool input_allowed = r->enabled && r->kind == WindowKind::kNormal;
    switch (ev.type) {
      case Expose:
        // count 0 marks the last Expose of a series; the whole window is repainted anyway, so
        // earlier ones add nothing.
        if (ev.xexpose.count == 0) r->dirty = true;
        break;
      case MapNotify:
        if (r->want_focus) {
          r->want_focus = false;
          // This is the focus deferred by ShowWindow, given now that the window is viewable.
          XSetInputFocus(d, r->xid, RevertToParent, CurrentTime);
        }
        r->dirty = true;
        break;
      case ConfigureNotify: {
        // kWmSize is pushed only when the size changed and kWmMove only when the position changed,
        // so a move by the window manager yields kWmMove alone. A size SetWindowPos already stored
        // makes no second message.
        Point origin = RootOrigin(d, r->xid);
        Rect now{origin.x, origin.y, origin.x + ev.xconfigure.width,
                 origin.y + ev.xconfigure.height};
        Rect was = r->rect;
        r->rect = now;
        if (now.width() != was.width() || now.height() != was.height()) {
          PushInput(handle, *r, kWmSize, r->minimized ? kSizeMinimized : kSizeRestored,
                    MakeLParam(now.width(), now.height()));
        }
        if (now.left != was.left || now.top != was.top) {
          PushInput(handle, *r, kWmMove, 0, MakeLParam(now.left, now.top));
        }
        break;
      }
      case FocusIn:
        // The order follows Win32: activate then set focus on gaining focus, kill focus then
        // deactivate on losing it.
        PushInput(handle, *r, kWmActivate, 1, 0);
        PushInput(handle, *r, kWmSetFocus, 0, 0);
        break;
      case FocusOut:
        PushInput(handle, *r, kWmKillFocus, 0, 0);
        PushInput(handle, *r, kWmActivate, 0, 0);
        break;
      case ClientMessage:
        // The window manager's close button, via WM_DELETE_WINDOW. It becomes kScClose, which
        // DefWindowProc turns into kWmClose and DestroyWindow. A disabled window, such as one
        // behind a modal dialog, ignores it.
        if (ev.xclient.message_type == g.wm_protocols &&
            static_cast<Atom>(ev.xclient.data.l[0]) == g.wm_delete && r->enabled) {
          PushInput(handle, *r, kWmSysCommand, kScClose, 0);
        }
        break;
      case ButtonPress:
        if (!input_allowed || ev.xbutton.button != Button1) break;
        SetModifiers(r->object, ModifiersOf(ev.xbutton.state));
        {
          // The hit test runs synchronously and its handler may destroy the window, so the record
          // is looked up again before use.
          intptr_t hit = SendMessage(handle, kWmNcHitTest, 0,
                                     MakeLParam(ev.xbutton.x_root, ev.xbutton.y_root));
          if ((r = Find(handle)) == nullptr) break;
          // A caption press posts no button message; the window follows the pointer in the
          // MotionNotify case until the release.
          if (hit == kHtCaption) {
            // The press's own (implicit) grab keeps the pointer's moves
            // coming to this window and ends in the server the moment the
            // button goes up, however late this program reads the release.
            r->dragging = true;
            r->drag_root = Point{ev.xbutton.x_root, ev.xbutton.y_root};
            r->drag_origin = Point{r->rect.left, r->rect.top};
          } else {
            // wParam 1 marks the left button as held, as Win32's MK_LBUTTON does.
            PushInput(handle, *r, kWmLButtonDown, 1, MakeLParam(ev.xbutton.x, ev.xbutton.y));
          }
        }
        break;
      case ButtonRelease:
        if (ev.xbutton.button != Button1) break;
        // The release ends a drag even when input has been disabled since the press;
        // kWmExitSizeMove tells the window the move is over.
        if (r->dragging) {
          r->dragging = false;
          PushInput(handle, *r, kWmExitSizeMove, 0, 0);
        } else if (input_allowed) {
          PushInput(handle, *r, kWmLButtonUp, 0, MakeLParam(ev.xbutton.x, ev.xbutton.y));
        }
        break;
      case MotionNotify:
        if (r->dragging) {
          // Moves are coalesced while they follow each other: only the latest
          // position counts, but never one from after the release.
          XEvent next;
          // Only consecutive moves on this window are merged. The loop stops at the first other
          // event, so a ButtonRelease that follows is never swallowed; ev ends up holding the
          // latest position.
          while (XEventsQueued(d, QueuedAfterReading) > 0) {
            XPeekEvent(d, &next);
            if (next.type != MotionNotify || next.xmotion.window != r->xid) break;
            XNextEvent(d, &ev);
          }
          // MoveTo goes through SetWindowPos, which updates rect and sends kWmMove synchronously.
          r->object->MoveTo(r->drag_origin.x + ev.xmotion.x_root - r->drag_root.x,
                            r->drag_origin.y + ev.xmotion.y_root - r->drag_root.y);
        } else if (input_allowed) {
          PushInput(handle, *r, kWmMouseMove, 0, MakeLParam(ev.xmotion.x, ev.xmotion.y));
        }
        break;
      case LeaveNotify:
        // While dragging, the pointer may leave the window under its grab; that is not reported as
        // a leave.
        if (input_allowed && !r->dragging) PushInput(handle, *r, kWmMouseLeave, 0, 0);
        break;
      case KeyPress: {
        if (!input_allowed) break;
        char text[32];
        KeySym sym = NoSymbol;
        // XLookupString applies Shift and Caps Lock, so sym is the shifted keysym.
        XLookupString(&ev.xkey, text, sizeof text, &sym, nullptr);
        KeyModifiers mods = ModifiersOf(ev.xkey.state);
        SetModifiers(r->object, mods);
        const uint32_t vk = VirtualKey(sym);
        // With Alt held only kWmSysKeyDown is posted, never kWmChar; Alt+F4 reaches
        // DefWindowProc's close this way. Such a message is posted even when vk is 0.
        if (mods.alt) {
          PushInput(handle, *r, kWmSysKeyDown, vk, 0);
          break;
        }
        // Shift+a gives XK_A, so kWmKeyDown 'A' and kWmChar 'A'. Ctrl+C gives only kWmKeyDown 'C'.
        // Tab (XK_Tab) gives no character from KeyCharacter, so it sends no kWmChar.
        if (vk != 0) PushInput(handle, *r, kWmKeyDown, vk, 0);
        wchar_t ch = KeyCharacter(sym);
        if (ch >= 0x20 && !mods.control) PushInput(handle, *r, kWmChar, static_cast<uintptr_t>(ch), 0);
        break;
      }
      case KeyRelease: {
        if (!input_allowed) break;
        // Index 0 is the unshifted keysym. Letters still fold in VirtualKey, and Shift+Tab's
        // XK_ISO_Left_Tab press and its XK_Tab release both map to kVkTab, so a release matches
        // its press.
        KeySym sym = XLookupKeysym(&ev.xkey, 0);
        const uint32_t vk = VirtualKey(sym);
        if (vk != 0) {
          // Alt still held at the release makes it a system key up, pairing with the kWmSysKeyDown
          // above.
          PushInput(handle, *r, (ev.xkey.state & Mod1Mask) ? kWmSysKeyUp : kWmKeyUp, vk, 0);
        }
        break;
      }
      default:
        break;
    }
  }
};

namespace {

// Takes the next message for this thread without waiting. The user's input
// comes first: whatever workers post waits behind it, so a busy worker can
// never keep a click, a key or a drag waiting.
bool TakeMessage(ThreadQueue& q, Message& msg) {
  // The pipe is emptied first, so the next poll does not return at once for wakes that this pass
  // answers anyway.
  q.DrainWake();
  Display* d = G().display;
  // X events are read only while no input waits, and reading stops as soon as one produces input.
  // Translate may already call window handlers through SendMessage, for example for the hit test.
  if (q.input.empty() && d != nullptr) {
    while (q.input.empty() && XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      CNativeWindow::Backend::Translate(ev);
    }
  }
  if (!q.input.empty()) {
    msg = q.input.front();
    q.input.pop_front();
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (!q.posted.empty()) {
      msg = q.posted.front();
      q.posted.pop_front();
      return true;
    }
  }
  // The quit comes after posted messages, so everything posted before PostQuitMessage is still
  // delivered; paints and timers wait behind it.
  if (q.quit) {
    q.quit = false;
    msg = Message{kNoWindow, kWmQuit, static_cast<uintptr_t>(q.quit_code), 0, Utils::TickCount()};
    return true;
  }
  {
    // Paints are made only when nothing else waits, which merges invalidations; one window per
    // call, and only this thread's visible windows.
    Globals& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    for (auto& [handle, r] : g.windows) {
      if (r->dirty && r->queue.get() == &q && r->visible) {
        r->dirty = false;
        msg = Message{handle, kWmPaint, 0, 0, Utils::TickCount()};
        return true;
      }
    }
  }
  const uint64_t now = NowMs();
  // The first due timer wins. It is rescheduled from now, not from its old due time, so a late
  // loop gets no burst of catch-up ticks: with an interval of 100 and due 1000, taken at 1350, the
  // next due is 1450.
  for (auto& t : q.timers) {
    if (t.due <= now) {
      t.due = now + std::max<uint32_t>(t.interval, 1);
      msg = Message{t.window, kWmTimer, t.id, 0, Utils::TickCount()};
      return true;
    }
  }
  return false;
}

void WaitForWork(ThreadQueue& q) {
  Display* d = G().display;
  // Requests such as maps and images are flushed to the server before the thread sleeps.
  if (d != nullptr) XFlush(d);
  int timeout = -1;
  if (!q.timers.empty()) {
    const uint64_t now = NowMs();
    uint64_t next = UINT64_MAX;
    for (auto& t : q.timers) next = std::min(next, t.due);
    // Sleeps until the earliest timer, at most 60000 ms so the value fits poll's int: due in 250
    // ms gives 250, overdue gives 0, and with no timers -1 waits indefinitely.
    timeout = next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, 60000));
  }
  pollfd fds[2];
  int n = 0;
  fds[n++] = pollfd{q.wake_read, POLLIN, 0};
  // Wakes on data from the X connection or a Wake from any thread.
  if (d != nullptr) fds[n++] = pollfd{ConnectionNumber(d), POLLIN, 0};
  poll(fds, n, timeout);
}

}  // namespace

bool GetMessage(Message& msg) {
  ThreadQueue& q = CurrentQueue();
  while (!TakeMessage(q, msg)) WaitForWork(q);
  return msg.message != kWmQuit;
}

// Never waits; false when nothing is ready.
bool PeekMessage(Message& msg) { return TakeMessage(CurrentQueue(), msg); }

intptr_t DispatchMessage(const Message& msg) {
  // Thread messages, posted with kNoWindow, have no window to go to.
  if (msg.window == kNoWindow) return 0;
  return SendMessage(msg.window, msg.message, msg.wParam, msg.lParam);
}

// Callable from any thread. kNoWindow posts to the calling thread's own queue. The window map lock
// is released before the queue lock is taken, and the shared_ptr keeps the queue alive in between.
// False for an unknown or dying window.
bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::shared_ptr<ThreadQueue> queue;
  if (window == kNoWindow) {
    queue = CurrentQueuePtr();
  } else {
    Globals& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto it = g.windows.find(window);
    if (it == g.windows.end() || it->second->destroying) return false;
    queue = it->second->queue;
  }
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->posted.push_back(Message{window, message, wParam, lParam, Utils::TickCount()});
  }
  queue->Wake();
  return true;
}

void PostQuitMessage(int exit_code) {
  // Affects only the calling thread's queue.
  ThreadQueue& q = CurrentQueue();
  q.quit = true;
  q.quit_code = exit_code;
  q.Wake();
}

intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Synchronous: the handler runs on the caller's thread, whichever thread owns the window; 0 when
  // the window is unknown.
  WindowRecord* r = Find(window);
  if (r == nullptr || r->object == nullptr) return 0;
  return r->object->HandleMessage(message, wParam, lParam);
}

CNativeWindow* FromHandle(WindowHandle window) {
  WindowRecord* r = Find(window);
  // Null once destruction has begun, although the record still exists then.
  return r == nullptr || r->destroying ? nullptr : r->object;
}

bool IsWindow(WindowHandle window) { return window != kNoWindow && Find(window) != nullptr; }

// The first call opens the display.
bool WindowSystemAvailable() { return OpenDisplay() != nullptr; }

double DisplayScale() {
  OpenDisplay();
  // 1.0 when no display could be opened.
  return G().scale;
}

// Always false: this backend shows no native message box.
bool PlatformMessageBox(const std::wstring&, const std::wstring&) { return false; }

namespace {

// The length is in 32-bit units, so at most 4096 bytes are read; a property of another type or
// format gives an empty string.
std::string TextProperty(Display* d, ::Window window, Atom property, Atom type) {
  Atom actual;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(d, window, property, 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 8) {
    text.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return text;
}

// The window of that class and title below |parent|, a window manager's
// frames included (two levels down).
::Window FindClientWindow(Display* d, ::Window parent, const std::string& cls, const std::string& title, int depth) {
  ::Window root_return, parent_return;
  ::Window* children = nullptr;
  unsigned count = 0;
  // A window that has gone, or whose tree cannot be read, gives 0.
  if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &count)) return 0;
  ::Window found = 0;
  // Depth first, stopping at the first match.
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XClassHint hint{};
    if (XGetClassHint(d, children[i], &hint)) {
      // Only res_name is compared with cls; Create sets both names to the class name.
      const bool same_class = hint.res_name != nullptr && cls == hint.res_name;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (same_class && TextProperty(d, children[i], G().net_wm_name, G().utf8_string) == title) found = children[i];
    }
    // Depth 2 from the root reaches root, then frame, then client under a window manager that
    // reparents once.
    if (found == 0 && depth > 0) found = FindClientWindow(d, children[i], cls, title, depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

bool BringOthersWindowToFront(const std::wstring& class_name, const std::wstring& title) {
  Display* d = OpenDisplay();
  if (d == nullptr) return false;
  const ::Window root = DefaultRootWindow(d);
  // Looks for the window by class and title, the same names Create puts on our own windows.
  const ::Window window = FindClientWindow(d, root, Utils::WideToUtf8(class_name), Utils::WideToUtf8(title), 2);
  if (window == 0) return false;
  // A window manager is asked to activate it (the user's own request);
  // without one the window is mapped, raised and given the focus directly.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  // A separate round trip, made only when a window was found.
  ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager: the user asked for it
  ev.xclient.data.l[1] = CurrentTime;
  // EWMH asks for this client message to be sent to the root with both substructure masks, so the
  // window manager receives it.
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  // Also mapped and raised directly, for when no window manager is running.
  XMapRaised(d, window);
  // XSync makes the server process the map before map_state is read; focus is set only when the
  // window is viewable.
  XSync(d, False);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable)
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
  return true;
}

bool TranslucentWindowsAvailable() {
  Display* d = OpenDisplay();
  if (d == nullptr) return false;
  // A running compositing manager owns the per-screen selection read in OpenDisplay.
  return XGetSelectionOwner(d, G().compositing_manager) != None;
}

// ---- CNativeWindow ----------------------------------------------------------

bool CNativeWindow::Create(WindowHandle owner, const std::wstring& class_name,
                           const std::wstring& title, uint32_t style, uint32_t ex_style, int x,
                           int y, int cx, int cy, WindowKind kind) {
  Display* d = OpenDisplay();
  // Fails without a display, or when this object already has a window.
  if (d == nullptr || handle_ != kNoWindow) return false;
  Globals& g = G();
  const int screen = DefaultScreen(d);
  auto record = std::make_unique<WindowRecord>();
  record->object = this;
  // The window belongs to the creating thread: its input, paints and timers are handled by that
  // thread's loop.
  record->queue = CurrentQueuePtr();
  record->kind = kind;
  record->visual = DefaultVisual(d, screen);
  record->depth = DefaultDepth(d, screen);

  // Defaults to 400 by 300; an x or y of -1 centres the window, so 400 by 300 on a 1920 by 1080
  // screen goes to (760,390).
  if (cx <= 0) cx = 400;
  if (cy <= 0) cy = 300;
  if (x == -1 || y == -1) {
    x = (DisplayWidth(d, screen) - cx) / 2;
    y = (DisplayHeight(d, screen) - cy) / 2;
  }
  XSetWindowAttributes attrs{};
  // Background and border pixels are given explicitly, so a window with the 32-bit visual does not
  // inherit its parent's, which a different depth would not accept.
  unsigned long mask = CWEventMask | CWBackPixel | CWBorderPixel;
  attrs.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                     PointerMotionMask | KeyPressMask | KeyReleaseMask | FocusChangeMask |
                     LeaveWindowMask;
  attrs.background_pixel = 0;
  attrs.border_pixel = 0;
  if (kind == WindowKind::kShadow) {
    XVisualInfo info;
    // Without a 32-bit TrueColor visual the shadow keeps the default visual and depth. A window
    // with a visual other than its parent's needs its own colormap.
    if (XMatchVisualInfo(d, screen, 32, TrueColor, &info)) {
      record->visual = info.visual;
      record->depth = 32;
      record->colormap = XCreateColormap(d, RootWindow(d, screen), info.visual, AllocNone);
      attrs.colormap = record->colormap;
      mask |= CWColormap;
    }
    // Never managed, never focused.
    attrs.override_redirect = True;
    // A shadow listens only for exposure and structure events.
    attrs.event_mask = ExposureMask | StructureNotifyMask;
    mask |= CWOverrideRedirect;
  }
  record->xid = XCreateWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(cx),
                              static_cast<unsigned>(cy), 0, record->depth, InputOutput,
                              record->visual, mask, &attrs);
  // On failure the record is discarded and no handle is given out.
  if (record->xid == 0) return false;
  record->gc = XCreateGC(d, record->xid, 0, nullptr);
  record->rect = Rect{x, y, x + cx, y + cy};

  // Borderless: ask the window manager for no decorations.
  struct { unsigned long flags, functions, decorations; long input_mode; unsigned long status; }
      hints = {2, 0, 0, 0, 0};
  XChangeProperty(d, record->xid, g.motif_hints, g.motif_hints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&hints), 5);
  // With WM_DELETE_WINDOW the window manager's close arrives as a ClientMessage, handled in
  // Translate, instead of ending the connection.
  XSetWMProtocols(d, record->xid, &g.wm_delete, 1);
  std::string utf8_title = Utils::WideToUtf8(title);
  // _NET_WM_NAME carries the UTF-8 title that FindClientWindow compares; XStoreName sets the older
  // WM_NAME as well.
  XChangeProperty(d, record->xid, g.net_wm_name, g.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8_title.c_str()),
                  static_cast<int>(utf8_title.size()));
  XStoreName(d, record->xid, utf8_title.c_str());
  std::string cls = Utils::WideToUtf8(class_name);
  XClassHint class_hint{const_cast<char*>(cls.c_str()), const_cast<char*>(cls.c_str())};
  XSetClassHint(d, record->xid, &class_hint);
  XWMHints wm_hints{};
  wm_hints.flags = InputHint;
  // Shadows say they take no input, so the window manager never gives them focus.
  wm_hints.input = kind == WindowKind::kNormal ? True : False;
  XSetWMHints(d, record->xid, &wm_hints);
  if (owner != kNoWindow) {
    // An owner makes this a transient dialog of it; an unknown owner is silently left out.
    if (WindowRecord* o = Find(owner)) {
      XSetTransientForHint(d, record->xid, o->xid);
      XChangeProperty(d, record->xid, g.net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&g.net_wm_type_dialog), 1);
    }
  }
  if (kind == WindowKind::kShadow) {
    // Clicks go through to whatever lies below.
    XShapeCombineRectangles(d, record->xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  }

  style_ = style;
  ex_style_ = ex_style;
  owner_ = owner;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    // The record enters the map before kWmCreate, so the handler can already use Find, SendMessage
    // and the other calls.
    handle_ = g.next_handle++;
    g.windows[handle_] = std::move(record);
  }
  HandleMessage(kWmCreate, 0, 0);
  // A handler that destroyed the window during kWmCreate cleared handle_.
  if (handle_ == kNoWindow) return false;  // destroyed while being created
  if (style & kWsVisible) {
    // style_ carries kWsVisible only once ShowWindow has actually mapped the window.
    style_ &= ~kWsVisible;
    ShowWindow(true);
  }
  return true;
}

void CNativeWindow::DestroyWindow() {
  // The order is: mark destroying, destroy owned windows, kWmDestroy, free the X resources, drop
  // timers, kWmNcDestroy, erase the record, clear the handle, OnFinalMessage. A second call
  // returns at the destroying check.
  const WindowHandle handle = handle_;
  WindowRecord* r = Find(handle);
  if (r == nullptr || r->destroying) return;
  r->destroying = true;
  // Owned windows go first, as they would on Windows.
  std::vector<CNativeWindow*> owned;
  {
    Globals& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    for (auto& [h, other] : g.windows) {
      // Owned windows are gathered under the lock but destroyed after it is released, because each
      // DestroyWindow takes the lock again.
      if (other->object != nullptr && other->object->owner_ == handle && !other->destroying) {
        owned.push_back(other->object);
      }
    }
  }
  for (CNativeWindow* w : owned) w->DestroyWindow();
  HandleMessage(kWmDestroy, 0, 0);
  Display* d = G().display;
  if (r->dragging) XUngrabPointer(d, CurrentTime);
  if (r->gc != nullptr) XFreeGC(d, r->gc);
  XDestroyWindow(d, r->xid);
  if (r->colormap != 0) XFreeColormap(d, r->colormap);
  XFlush(d);
  // Removing this window's timers keeps kWmTimer from reaching a handle that is gone.
  auto& timers = r->queue->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const ThreadQueue::Timer& t) { return t.window == handle; }),
               timers.end());
  HandleMessage(kWmNcDestroy, 0, 0);
  {
    Globals& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.windows.erase(handle);
  }
  // handle_ is cleared before OnFinalMessage, so Create's check sees the destruction and nothing
  // afterwards touches the record.
  handle_ = kNoWindow;
  OnFinalMessage();
}

void CNativeWindow::ShowWindow(bool show, bool activate) {
  WindowRecord* r = Find(handle_);
  if (r == nullptr) return;
  Display* d = G().display;
  // No-op when the window is already in the requested state, except that showing a minimized
  // window restores it.
  if (show == r->visible && !(show && r->minimized)) return;
  if (show) {
    r->visible = true;
    r->minimized = false;
    style_ |= kWsVisible;
    style_ &= ~kWsMinimize;
    // kWmShowWindow goes out before the map; its handler may destroy the window, hence the second
    // lookup.
    HandleMessage(kWmShowWindow, 1, 0);
    if ((r = Find(handle_)) == nullptr) return;
    // Focus waits for MapNotify; shadows are never focused.
    r->want_focus = activate && r->kind == WindowKind::kNormal;
    XMapRaised(d, r->xid);
    // Marked dirty so a paint follows even if no Expose arrives.
    r->dirty = true;
  } else {
    r->visible = false;
    style_ &= ~kWsVisible;
    HandleMessage(kWmShowWindow, 0, 0);
    if ((r = Find(handle_)) == nullptr) return;
    XUnmapWindow(d, r->xid);
  }
  XFlush(d);
}

bool CNativeWindow::IsVisible() const {
  WindowRecord* r = Find(handle_);
  return r != nullptr && r->visible;
}

void CNativeWindow::Minimize() {
  WindowRecord* r = Find(handle_);
  if (r == nullptr || r->minimized) return;
  Display* d = G().display;
  r->minimized = true;
  style_ |= kWsMinimize;
  // Iconifying is a request to the window manager; kWmSize goes out at once with lParam 0.
  XIconifyWindow(d, r->xid, DefaultScreen(d));
  HandleMessage(kWmSize, kSizeMinimized, 0);
}

bool CNativeWindow::IsMinimized() const {
  WindowRecord* r = Find(handle_);
  return r != nullptr && r->minimized;
}

void CNativeWindow::Restore() {
  WindowRecord* r = Find(handle_);
  if (r == nullptr || !r->minimized) return;
  r->minimized = false;
  style_ &= ~kWsMinimize;
  // Mapping an iconified window de-iconifies it; kWmSize carries the stored size.
  XMapRaised(G().display, r->xid);
  HandleMessage(kWmSize, kSizeRestored, MakeLParam(r->rect.width(), r->rect.height()));
}

void CNativeWindow::SetForeground() {
  WindowRecord* r = Find(handle_);
  // Only a visible window is raised and focused.
  if (r == nullptr || !r->visible) return;
  XRaiseWindow(G().display, r->xid);
  XSetInputFocus(G().display, r->xid, RevertToParent, CurrentTime);
}

void CNativeWindow::PlaceBelow(WindowHandle above) {
  WindowRecord* r = Find(handle_);
  WindowRecord* a = Find(above);
  if (r == nullptr || a == nullptr) return;
  XWindowChanges changes{};
  // Stacks this window just below the other. Both were created as children of the root, so they
  // are siblings, as X requires.
  changes.sibling = a->xid;
  changes.stack_mode = Below;
  XConfigureWindow(G().display, r->xid, CWSibling | CWStackMode, &changes);
}

void CNativeWindow::SetWindowPos(int x, int y, int cx, int cy) {
  WindowRecord* r = Find(handle_);
  if (r == nullptr) return;
  // Sizes are kept at least 1, since X takes no zero width or height.
  cx = std::max(1, cx);
  cy = std::max(1, cy);
  const Rect was = r->rect;
  // rect is updated before the request, so the later ConfigureNotify finds nothing changed and
  // pushes no second kWmSize or kWmMove, unless the window manager placed the window differently.
  r->rect = Rect{x, y, x + cx, y + cy};
  XMoveResizeWindow(G().display, r->xid, x, y, static_cast<unsigned>(cx), static_cast<unsigned>(cy));
  // As on Windows, the window hears about its new place at once.
  if (was.width() != cx || was.height() != cy) {
    HandleMessage(kWmSize, kSizeRestored, MakeLParam(cx, cy));
  }
  if (was.left != x || was.top != y) HandleMessage(kWmMove, 0, MakeLParam(x, y));
}

void CNativeWindow::MoveTo(int x, int y) {
  // Keeps the current size and changes only the position.
  Rect r = GetWindowRect();
  SetWindowPos(x, y, r.width(), r.height());
}

Rect CNativeWindow::GetWindowRect() const {
  WindowRecord* r = Find(handle_);
  return r == nullptr ? Rect{} : r->rect;
}

double CNativeWindow::GetDpiScale() const {
  // One scale for the whole X display: Xft.dpi is not per monitor.
  OpenDisplay();
  // 1.0 when no display is open.
  return G().scale;
}

Size CNativeWindow::GetClientSize() const {
  // The window has no frame of its own, so the client size is the whole window.
  Rect r = GetWindowRect();
  return Size{r.width(), r.height()};
}

Rect CNativeWindow::GetWorkArea() const {
  Display* d = OpenDisplay();
  // Without a display a fixed 1024 by 768 area is returned.
  if (d == nullptr) return Rect{0, 0, 1024, 768};
  const int screen = DefaultScreen(d);
  Rect area{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The first four values, x, y, width and height, are the first desktop's work area; Xlib returns
  // format-32 data as longs. 0,27,1920,1053 gives Rect{0,27,1920,1080}. Without the property the
  // whole screen is used.
  if (XGetWindowProperty(d, RootWindow(d, screen), G().net_workarea, 0, 4, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && count >= 4 && format == 32) {
    long* v = reinterpret_cast<long*>(data);
    area = Rect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
                static_cast<int>(v[1] + v[3])};
  }
  if (data != nullptr) XFree(data);
  return area;
}

void CNativeWindow::SetIcon(const std::vector<std::shared_ptr<Bitmap>>& images) {
  WindowRecord* r = Find(handle_);
  if (r == nullptr) return;
  // Width, height, then straight (not premultiplied) ARGB rows; Xlib takes
  // 32-bit properties as longs.
  std::vector<long> data;
  for (const auto& image : images) {
    // Null or empty images are skipped; when none is usable, no property is set.
    if (!image || image->empty()) continue;
    data.push_back(image->width());
    data.push_back(image->height());
    for (int y = 0; y < image->height(); ++y) {
      for (int x = 0; x < image->width(); ++x) {
        const uint32_t p = image->at(x, y);
        const uint32_t a = p >> 24;
        // Undoes premultiplication: a=128 and c=64 give 64*255/128 = 127; the min keeps results
        // within 255, and a fully transparent pixel gives 0.
        auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, c * 255 / a); };
        data.push_back(static_cast<long>(a << 24 | straight((p >> 16) & 0xFF) << 16 |
                                         straight((p >> 8) & 0xFF) << 8 | straight(p & 0xFF)));
      }
    }
  }
  if (data.empty()) return;
  Display* d = G().display;
  XChangeProperty(d, r->xid, G().net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
}

void CNativeWindow::SetRegion(const std::vector<RowSpan>& spans) {
  WindowRecord* r = Find(handle_);
  // region_ is stored even when the window does not exist.
  region_ = spans;
  if (r == nullptr) return;
  Display* d = G().display;
  if (spans.empty()) {
    // Empty spans remove the shape, so the whole rectangle shows again.
    XShapeCombineMask(d, r->xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  // Rows with the same span become one rectangle.
  std::vector<XRectangle> rects;
  // spans is indexed by row. Runs of identical spans merge: rows 0 to 2 at [2,98) and row 3 at
  // [0,100) give {2,0,96,3} and {0,3,100,1}. A row whose end is not past its start becomes a hole.
  // One rectangle per band, in rising y, keeps the YXBanded order.
  for (size_t y = 0; y < spans.size();) {
    size_t end = y + 1;
    while (end < spans.size() && spans[end].start == spans[y].start &&
           spans[end].end == spans[y].end) {
      ++end;
    }
    if (spans[y].end > spans[y].start) {
      rects.push_back(XRectangle{static_cast<short>(spans[y].start), static_cast<short>(y),
                                 static_cast<unsigned short>(spans[y].end - spans[y].start),
                                 static_cast<unsigned short>(end - y)});
    }
    y = end;
  }
  XShapeCombineRectangles(d, r->xid, ShapeBounding, 0, 0, rects.data(),
                          static_cast<int>(rects.size()), ShapeSet, YXBanded);
}

void CNativeWindow::EnableWindow(bool enable) {
  WindowRecord* r = Find(handle_);
  if (r == nullptr || r->enabled == enable) return;
  r->enabled = enable;
  // Disabling ends a drag at once; with input disabled, the release then posts no button message.
  if (!enable && r->dragging) {
    r->dragging = false;
    XUngrabPointer(G().display, CurrentTime);
  }
  HandleMessage(kWmEnable, enable ? 1 : 0, 0);
}

bool CNativeWindow::IsWindowEnabled() const {
  WindowRecord* r = Find(handle_);
  return r != nullptr && r->enabled;
}

void CNativeWindow::Invalidate() {
  if (WindowRecord* r = Find(handle_)) {
    // Wakes only when the flag changes, so repeated calls cost nothing; TakeMessage makes the
    // paint later.
    if (!r->dirty) {
      r->dirty = true;
      r->queue->Wake();
    }
  }
}

void CNativeWindow::Present(const Bitmap& frame) {
  WindowRecord* r = Find(handle_);
  if (r == nullptr || frame.empty()) return;
  Display* d = G().display;
  // The XImage wraps the frame's pixels without copying them: 32 bits per pixel, width*4 bytes per
  // row, sent as they are in the visual's layout.
  XImage* image = XCreateImage(d, r->visual, static_cast<unsigned>(r->depth), ZPixmap, 0,
                               reinterpret_cast<char*>(const_cast<uint32_t*>(frame.data())),
                               static_cast<unsigned>(frame.width()),
                               static_cast<unsigned>(frame.height()), 32, frame.width() * 4);
  if (image == nullptr) return;
  XPutImage(d, r->xid, r->gc, image, 0, 0, 0, 0, static_cast<unsigned>(frame.width()),
            static_cast<unsigned>(frame.height()));
  // Cleared before XDestroyImage, which would otherwise free the frame's buffer.
  image->data = nullptr;  // the frame is not ours to free
  XDestroyImage(image);
  XFlush(d);
}

bool CNativeWindow::SetTimer(uintptr_t id, uint32_t interval_ms) {
  WindowRecord* r = Find(handle_);
  if (r == nullptr) return false;
  auto& timers = r->queue->timers;
  // The same window and id reset the interval and restart the count; an interval of 0 fires after
  // 1 ms. Timers live on the window's owning queue, not the caller's.
  const uint64_t due = NowMs() + std::max<uint32_t>(interval_ms, 1);
  for (auto& t : timers) {
    if (t.window == handle_ && t.id == id) {
      t.interval = interval_ms;
      t.due = due;
      return true;
    }
  }
  timers.push_back(ThreadQueue::Timer{handle_, id, interval_ms, due});
  return true;
}

void CNativeWindow::KillTimer(uintptr_t id) {
  WindowRecord* r = Find(handle_);
  if (r == nullptr) return;
  // An unknown id changes nothing.
  auto& timers = r->queue->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const ThreadQueue::Timer& t) {
                                return t.window == handle_ && t.id == id;
                              }),
               timers.end());
}

std::wstring CNativeWindow::GetClipboardText() {
  WindowRecord* r = Find(handle_);
  if (r == nullptr) return {};
  Globals& g = G();
  Display* d = g.display;
  // Asks the CLIPBOARD owner to write UTF-8 text into clip_property on this window.
  XConvertSelection(d, g.clipboard, g.utf8_string, g.clip_property, r->xid, CurrentTime);
  XFlush(d);
  // Wait briefly for the owner's answer; other events stay queued.
  const uint64_t deadline = NowMs() + 500;
  XEvent ev;
  bool answered = false;
  // Waits up to 500 ms in 20 ms polls. XCheckTypedWindowEvent takes only this window's
  // SelectionNotify, leaving other events queued; a None property means the owner refused or there
  // was no owner.
  while (NowMs() < deadline) {
    if (XCheckTypedWindowEvent(d, r->xid, SelectionNotify, &ev)) {
      answered = ev.xselection.property != None;
      break;
    }
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, 20);
  }
  if (!answered) return {};
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::wstring text;
  // Reads at most 1<<16 32-bit units, 256 KiB. delete=True removes the property after reading, so
  // an old answer is never read again.
  if (XGetWindowProperty(d, r->xid, g.clip_property, 0, 1 << 16, True, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 8) {
    text = Utils::Utf8ToWide(std::string(reinterpret_cast<char*>(data), count));
  }
  if (data != nullptr) XFree(data);
  return text;
}

intptr_t CNativeWindow::HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Subclasses override this; anything they pass on reaches DefWindowProc.
  return DefWindowProc(message, wParam, lParam);
}

intptr_t CNativeWindow::DefWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kWmSysKeyDown:
      // Alt+F4 arrives as kWmSysKeyDown and closes the window like the window manager's close
      // button.
      if (wParam == kVkF4) SendMessage(handle_, kWmSysCommand, kScClose, 0);
      return 0;
    case kWmSysCommand:
      // The low four bits are masked off, as Win32 does with SC_ codes.
      switch (wParam & 0xFFF0) {
        // Close goes through kWmClose, so a window that handles kWmClose itself can refuse to be
        // destroyed.
        case kScClose: SendMessage(handle_, kWmClose, 0, 0); break;
        case kScMinimize: Minimize(); break;
        case kScRestore: Restore(); break;
        default: break;
      }
      return 0;
    case kWmClose:
      DestroyWindow();
      return 0;
    case kWmNcHitTest:
      // By default every point is client area, so presses become button messages; a handler
      // returning kHtCaption makes Translate start a drag.
      return kHtClient;
    default:
      return 0;
  }
}

}  // namespace skinui
