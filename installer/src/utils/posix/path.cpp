/*
 * Each path helper turns its wide path into ANSI-code-page bytes and makes the matching system
 * call. The type checks, OpenFile and CanonicalPath fail at once on an empty path. The delete and
 * remove helpers count a path that is already gone as success.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "utils/path.h"
#include "utils/text.h"

namespace Utils {

std::string NarrowPath(const std::wstring& path) { return ToMultiByte(path, kCodePageAnsi); }

std::wstring ExecutablePath() {
  char buffer[PATH_MAX + 1];
  // readlink adds no terminating NUL, so the string is built from the returned count; a count of
  // zero or less yields an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return ToWide(std::string(buffer, static_cast<size_t>(n)), kCodePageAnsi);
}

bool FileExists(const std::wstring& path) {
  struct stat st {};
  return !path.empty() && ::stat(NarrowPath(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::wstring& path) {
  struct stat st {};
  return !path.empty() && ::stat(NarrowPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::wstring& path) {
  struct stat st {};
  return !path.empty() && ::stat(NarrowPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  return path.empty() ? nullptr : std::fopen(NarrowPath(path).c_str(), mode);
}

std::wstring CanonicalPath(const std::wstring& path) {
  if (path.empty()) return {};
  // With a null buffer realpath allocates the result, which is released with free once copied; a
  // missing path gives an empty result.
  char* resolved = ::realpath(NarrowPath(path).c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::wstring result = ToWide(resolved, kCodePageAnsi);
  std::free(resolved);
  return result;
}

bool DeleteFileAt(const std::wstring& path) {
  const std::string narrow = NarrowPath(path);
  return ::unlink(narrow.c_str()) == 0 || errno == ENOENT;
}

bool RemoveEmptyDirectory(const std::wstring& path) {
  return ::rmdir(NarrowPath(path).c_str()) == 0 || errno == ENOENT;
}

namespace internal {
bool MakeDirectory(const std::wstring& path) {
  // EEXIST counts as success whatever kind of entry already has that name; 0755 is narrowed by the
  // process umask.
  return ::mkdir(NarrowPath(path).c_str(), 0755) == 0 || errno == EEXIST;
}
}  // namespace internal

}  // namespace Utils
