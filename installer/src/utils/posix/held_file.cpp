/*
 * Holds one regular file open read-only by descriptor, so its bytes can be hashed, and used
 * elsewhere, from the file that was opened even if its path names another file later. Open first
 * closes any file held before, keeps the descriptor only if it names a regular file, and records
 * the path only after that; Close clears both. DigestHex reads through the descriptor in 1 MiB
 * blocks.
 */
#include "utils/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "utils/debug_log.h"
#include "utils/digest.h"
#include "utils/path.h"
#include "utils/posix/held_file_impl.h"

namespace Utils {

void HeldFile::Impl::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

HeldFile::HeldFile() : impl_(std::make_unique<Impl>()) {}
HeldFile::~HeldFile() = default;

void HeldFile::Open(const std::wstring& path) {
  Close();
  // O_NOFOLLOW is not used: a link the user made on purpose still leads to
  // one file, and that file is what the descriptor holds from here on.
  const int fd = ::open(NarrowPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    DEBUG_LOG(L"open %s failed, errno=%d", path, error);
    throw Exception(L"opening " + path, static_cast<uint32_t>(error));
  }
  struct stat st {};
  // The check runs on the descriptor, so it judges the file actually opened; a directory or device
  // is closed again and refused with EACCES.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Exception(path + L" is not a file", EACCES);
  }
  impl_->fd = fd;
  path_ = path;
}

void HeldFile::Close() {
  impl_->Close();
  path_.clear();
}

bool HeldFile::is_open() const { return impl_->fd >= 0; }

std::string HeldFile::DigestHex(Digest::Algorithm algorithm) {
  // With no file held the result is an empty string, the same as a digest that failed.
  if (impl_->fd < 0) return {};
  Digest digest(algorithm);
  std::vector<char> block(1 << 20);
  for (off_t offset = 0;;) {
    // pread at an explicit offset leaves the descriptor's own position alone; EINTR retries the
    // same offset, and any other read error returns an empty string.
    const ssize_t n = ::pread(impl_->fd, block.data(), block.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    digest.Update(block.data(), static_cast<size_t>(n));
    offset += n;
  }
  return digest.HexFinal();
}

}  // namespace Utils
