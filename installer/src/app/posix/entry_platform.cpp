/*
 * Gives the POSIX side of the entry hooks. InstallCrashFilter installs a handler for fatal
 * signals, and that handler writes a mark file into the temporary folder. A later run's
 * ReportEarlierCrash takes that mark, deletes it and calls the report. The handler may not
 * allocate, so InstallCrashFilter must fill g_mark_path first; ReportEarlierCrash works out the
 * path itself if that has not happened. DLL search hardening and console attaching have nothing to
 * do here, and ShowText writes to standard output.
 */
#include "app/entry_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "utils/path.h"
#include "utils/system.h"
#include "utils/text.h"

namespace entry_platform {

namespace {

constexpr char kMarkName[] = "VanteloInstaller.crashed";
// Filled before any handler can run: a handler may not allocate.
char g_mark_path[4096];
// The handler runs on this separate stack (SA_ONSTACK), so it can still run after the normal stack
// has overflowed.
char g_alternate_stack[64 * 1024];

std::string MarkPath() {
  const std::wstring temp = Utils::GetTempFolder();
  return temp.empty() ? std::string() : Utils::NarrowPath(Utils::JoinPath(temp, Utils::Utf8ToWide(kMarkName)));
}

void OnFatalSignal(int signal_number) {
  // Only async-signal-safe calls: the mark holds the signal number.
  if (g_mark_path[0] != 0) {
    const int fd = ::open(g_mark_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Writes the last two decimal digits of the signal number. For example, signal 11 writes
      // "11\n".
      char text[4] = {static_cast<char>('0' + signal_number / 10 % 10), static_cast<char>('0' + signal_number % 10),
                      '\n', 0};
      ssize_t ignored = ::write(fd, text, 3);
      (void)ignored;
      ::close(fd);
    }
  }
  // The default action ends the process (with a core where configured).
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void HardenDllSearch() {}

void InstallCrashFilter(CrashReport) {
  const std::string mark = MarkPath();
  // A path too long for the buffer leaves g_mark_path empty, and the handler then writes no mark.
  if (mark.size() < sizeof g_mark_path) std::memcpy(g_mark_path, mark.c_str(), mark.size() + 1);
  stack_t stack{};
  stack.ss_sp = g_alternate_stack;
  stack.ss_size = sizeof g_alternate_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  // SA_RESETHAND restores the default action on entry, so a second fault inside the handler ends
  // the process.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(s, &action, nullptr);
}

void ReportEarlierCrash(CrashReport report) {
  const std::string mark = g_mark_path[0] != 0 ? std::string(g_mark_path) : MarkPath();
  // Nothing is reported when there is no temporary folder or no mark.
  if (mark.empty() || ::access(mark.c_str(), F_OK) != 0) return;
  // Claimed by renaming, so two runs never report one crash twice.
  const std::string claimed = mark + "." + std::to_string(::getpid());
  // A failed rename means another run claimed the mark first.
  if (std::rename(mark.c_str(), claimed.c_str()) != 0) return;
  ::unlink(claimed.c_str());
  report();
}

bool AttachParentConsole() { return true; }

// The title and the flag are ignored. The text goes out as UTF-8 and is flushed at once.
void ShowText(const std::wstring&, const std::wstring& text, bool) {
  const std::string bytes = Utils::WideToUtf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

}  // namespace entry_platform
