/*
 * POSIX file helpers for the download code: file size, moving a file over another, appending one
 * file to another, and 64-bit seeking. Moves use rename and fall back to copying only across file
 * systems. Copies go through copy_file_range where possible and otherwise through a buffer, and
 * the Fd holder closes descriptors on every return path.
 */
#include "download/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace download_internal {
namespace {

struct Fd {
  int fd;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Copies what is left of |in| to |out| through a buffer.
bool CopyThroughBuffer(int in, int out) {
  // A 1 MiB block; a read returning 0 is end of file.
  std::vector<char> block(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in, block.data(), block.size());
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Loops over partial writes; a write returning 0 is treated as a failure so the loop cannot
    // spin.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, block.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

bool AppendFd(int out, int in) {
  // copy_file_range moves the bytes inside the kernel (or shares blocks on
  // file systems that can); a system or file pair that cannot falls back.
  for (;;) {
    // Null offsets make the kernel use and advance both descriptors' own offsets, so the buffered
    // fallback resumes where copying stopped. Each call moves up to 1 GiB.
    const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (moved == 0) return true;
    if (moved > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean this kernel or this pair of files cannot use the call; any other error is
    // a real failure.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return CopyThroughBuffer(in, out);
    return false;
  }
}

}  // namespace

int64_t FileSize(const std::string& narrow_path) {
  struct stat info;
  // Returns -1 when the path cannot be stat'ed.
  if (::stat(narrow_path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool MoveReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // Only a cross-device rename falls back to copying; other failures are returned as they are.
  if (errno != EXDEV) return false;
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return false;
  bool ok;
  {
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // fsync makes the copy durable before the source is deleted.
    ok = out.fd >= 0 && AppendFd(out.fd, in.fd) && ::fsync(out.fd) == 0;
    if (out.fd >= 0 && ::close(out.fd) != 0) ok = false;
    // Already closed just above, so the Fd destructor must not close it again.
    out.fd = -1;
  }
  if (!ok) {
    ::unlink(to.c_str());
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

bool AppendFile(const std::string& to, const std::string& from) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  Fd out(::open(to.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  // Both files must already exist; |to| is not created.
  if (in.fd < 0 || out.fd < 0) return false;
  // copy_file_range refuses O_APPEND; write at the end explicitly instead.
  ::close(out.fd);
  out.fd = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
  if (out.fd < 0 || ::lseek(out.fd, 0, SEEK_END) < 0) return false;
  return AppendFd(out.fd, in.fd);
}

bool SeekTo(FILE* file, int64_t offset) { return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

}  // namespace download_internal
