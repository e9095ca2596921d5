/*
 * Writes terminal messages as UTF-8. MoveTraceOffTerminal points descriptor 2 at a trace file and
 * keeps a duplicate of the terminal in g_message_fd. After that, WriteStderr still reaches the
 * terminal, while anything else written to standard error goes to the file.
 */
#include "app/silent_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "utils/text.h"

namespace silent_platform {

namespace {

// The terminal's error stream once the trace has been moved off it.
int g_message_fd = STDERR_FILENO;

void Write(int fd, const std::wstring& text) {
  const std::string bytes = Utils::WideToUtf8(text);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // On an error or a zero-byte write, the rest of the text is dropped.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void WriteStdout(const std::wstring& text) {
  // Flushes stdio first, so text printed earlier appears before these directly written bytes.
  std::fflush(stdout);
  Write(STDOUT_FILENO, text);
}
void WriteStderr(const std::wstring& text) { Write(g_message_fd, text); }

bool MoveTraceOffTerminal(const std::wstring& trace_path) {
  if (::isatty(STDERR_FILENO) != 1 || trace_path.empty()) return false;
  const int trace = ::open(Utils::ToMultiByte(trace_path, Utils::kCodePageAnsi).c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (trace < 0) return false;
  // The copy of the terminal gets a descriptor of at least 3, so it never takes the place of a
  // standard stream, and it is closed on exec.
  const int terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // On failure both new descriptors are closed, and g_message_fd keeps pointing at descriptor 2.
  if (terminal < 0 || ::dup2(trace, STDERR_FILENO) < 0) {
    ::close(trace);
    if (terminal >= 0) ::close(terminal);
    return false;
  }
  ::close(trace);
  g_message_fd = terminal;
  return true;
}

}  // namespace silent_platform
