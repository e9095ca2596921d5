/*
 * Answers the install's start-up checks on POSIX from /proc and plain file calls. The process
 * check walks the all-digit entries of /proc and compares each process's program file name, found
 * by ProgramName, with the wanted name. The network check passes straight to utils, and the
 * empty-file helper creates or truncates through open. No state is kept between calls.
 */
#include "session/session_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "utils/path.h"
#include "utils/system.h"
#include "utils/text.h"

namespace session_platform {

namespace {

// The file name of a process's program: the target of /proc/<pid>/exe, or,
// when that is not ours to read, the first word of its command line.
std::string ProgramName(const std::string& pid) {
  char target[4096];
  // One byte is held back from the buffer; readlink adds no terminator, so the returned length n
  // alone bounds the copy below.
  const ssize_t n = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
  std::string path;
  if (n > 0) {
    path.assign(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    // The kernel marks the link of a program whose file was removed with " (deleted)"; stripping
    // it lets a replaced program still match by its name.
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
  } else {
    std::ifstream cmdline("/proc/" + pid + "/cmdline", std::ios::binary);
    // The command line's words are separated by NUL bytes, so reading to the first NUL gives the
    // first word; an unreadable file leaves path empty, which matches no non-empty name.
    std::getline(cmdline, path, '\0');
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int CheckNetwork() { return Utils::CheckNetwork(); }

bool IsProcessRunning(const std::wstring& name) {
  const std::string wanted = Utils::ToMultiByte(name, Utils::kCodePageAnsi);
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    // Only all-digit entries are processes; ".", ".." and named entries such as "self" are passed
    // over.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ProgramName(pid) == wanted) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool CreateEmptyFile(const std::wstring& path) {
  // O_TRUNC empties a file that is already there; mode 0644 applies only when the file is created,
  // and the umask may narrow it.
  const int fd = ::open(Utils::NarrowPath(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace session_platform
