// The peer of the skin benchmark's first-window figure: the least an X11
// program does to put one 600x400 window on screen (open the display, create
// and map the window, wait until it is exposed), timed the same way, from
// the program's start. Prints "first_window_ms <ms>".
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>

namespace {
using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();
}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 600, 400, 0,
                                            BlackPixel(display, screen), WhitePixel(display, screen));
  XSelectInput(display, window, ExposureMask);
  XMapWindow(display, window);
  XEvent event;
  do {
    XNextEvent(display, &event);
  } while (event.type != Expose);
  std::printf("first_window_ms %.2f\n",
              std::chrono::duration<double, std::milli>(Clock::now() - kStart).count());
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
