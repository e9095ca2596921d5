/*
 * Lets the user pick a folder by running zenity or kdialog as a child process and reading the
 * chosen path from its standard output. FindProgram finds the chooser on PATH. BrowseForFolder
 * builds that chooser's arguments and spawns it with its stdout on a pipe. While the chooser runs,
 * the owner stays disabled and its messages are pumped. Afterwards the owner is enabled and
 * brought forward again. A signal, a non-zero exit or an empty answer gives nullopt.
 */
#include "ui/folder_browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "skinui/pump_messages.h"
#include "utils/debug_log.h"
#include "utils/text.h"

extern char** environ;

namespace {

// The first of |names| found on the PATH, empty when none is.
std::string FindProgram(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to "/usr/bin:/bin".
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (const std::string& name : names) {
    size_t start = 0;
    // The test uses <= so that a trailing ':' yields one more, empty entry. For "a:" the entries
    // are "a" and "", and an empty entry means ".".
    while (start <= dirs.size()) {
      const size_t end = dirs.find(':', start);
      const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return {};
}

}  // namespace

std::optional<std::wstring> BrowseForFolder(skinui::WindowHandle owner, const std::wstring& title,
                                            const std::wstring& start_folder) {
  // Names are tried in order across the whole PATH, so zenity anywhere wins over kdialog.
  const std::string program = FindProgram({"zenity", "kdialog"});
  if (program.empty()) {
    DEBUG_LOG(L"BrowseForFolder: no desktop chooser (zenity, kdialog); the folder is typed into the edit");
    return std::nullopt;
  }
  const std::string narrow_title = Utils::WideToUtf8(title);
  std::string start = Utils::WideToUtf8(start_folder);
  // An empty start stays empty; otherwise one '/' is added if missing, e.g. "/opt" becomes
  // "/opt/".
  if (!start.empty() && start.back() != '/') start += '/';
  std::vector<std::string> args{program};
  // The match is on the last six characters of the found path, e.g. "/usr/bin/zenity". Any other
  // program gets the kdialog arguments.
  if (program.size() >= 6 && program.compare(program.size() - 6, 6, "zenity") == 0) {
    args.insert(args.end(), {"--file-selection", "--directory", "--title=" + narrow_title});
    if (!start.empty()) args.push_back("--filename=" + start);
  } else {
    args.insert(args.end(), {"--getexistingdirectory", start.empty() ? std::string(".") : start, "--title",
                             narrow_title});
  }
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The dup2 copy on fd 1 does not carry the
  // flag, so the child's stdout survives exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed right after this, so reads reach end of file once the child
  // has closed its stdout.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  // The chooser is a separate program: keep our windows painted while it
  // runs, with the owner disabled as for any modal dialog.
  // A window timer wakes the message pump while the chooser says nothing.
  constexpr uintptr_t kWakeTimer = 0x7A11;
  // The owner may have no window object. In that case nothing is disabled, and the loop below
  // falls back to blocking reads.
  skinui::CNativeWindow* window = skinui::FromHandle(owner);
  if (window) {
    window->EnableWindow(false);
    window->SetTimer(kWakeTimer, 50);
  }
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string answer;
  int status = 0;
  for (;;) {
    char buffer[512];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // The loop ends once the child is reaped, or when waitpid fails for any reason but EINTR.
    if (done == pid || (done < 0 && errno != EINTR)) break;
    // Without a window, or when pumping reports false, the pipe is read blocking to end of file
    // and then the child is waited for.
    if (window == nullptr || !Utils::PumpMessages(owner)) {
      ::fcntl(out[0], F_SETFL, 0);
      while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  // Output written just before the child exited may still sit in the pipe.
  ssize_t got;
  char buffer[512];
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
  ::close(out[0]);
  // The window is looked up again because the pump may have run handlers while the chooser was
  // open.
  if ((window = skinui::FromHandle(owner)) != nullptr) {
    window->KillTimer(kWakeTimer);
    window->EnableWindow(true);
    window->SetForeground();
  }
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) return std::nullopt;
  return Utils::Utf8ToWide(answer);
}
