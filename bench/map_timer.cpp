// Times a program's first window from outside: starts the program given on
// the command line and prints "mapped_ms <ms>" when its first managed
// top-level window is mapped (override-redirect windows such as a shadow do
// not count), then ends the program. The same clock for every program timed.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  XEvent event;
  for (;;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify && !event.xmap.override_redirect) break;
  }
  std::printf("mapped_ms %.2f\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  return 0;
}
