// Times a program's first window from outside: starts the program given on
// the command line and prints "mapped_ms <ms> cpu_ms <ms>" when its first
// managed top-level window is mapped (override-redirect windows such as a
// shadow do not count), then ends the program at once. mapped_ms is the wall
// time from the start; cpu_ms the processor time the program (all its
// threads) used until it was ended, which other work on a busy machine does
// not stretch. The same clocks for every program timed.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/resource.h>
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
  const double mapped = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // SIGKILL: a program ending on its own terms would add the work of its end.
  kill(child, SIGKILL);
  struct rusage usage {};
  int status = 0;
  wait4(child, &status, 0, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  std::printf("mapped_ms %.2f cpu_ms %.2f\n", mapped, ms(usage.ru_utime) + ms(usage.ru_stime));
  XCloseDisplay(display);
  return 0;
}
