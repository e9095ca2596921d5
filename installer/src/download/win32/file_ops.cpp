#include "download/file_ops.h"

#include <windows.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace download_internal {

int64_t FileSize(const std::string& narrow_path) {
  // The 64-bit variant: plain _stat reports sizes in 32 bits.
  struct _stati64 info;
  if (::_stati64(narrow_path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool MoveReplacing(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

bool AppendFile(const std::string& to, const std::string& from) {
  // Windows has no call that appends one file to another inside the system;
  // large blocks keep the copy at the disk's pace.
  using File = std::unique_ptr<FILE, int (*)(FILE*)>;
  File in(std::fopen(from.c_str(), "rb"), &std::fclose);
  File out(std::fopen(to.c_str(), "ab"), &std::fclose);
  if (!in || !out) return false;
  std::vector<char> block(1 << 20);
  size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), in.get())) > 0)
    if (std::fwrite(block.data(), 1, n, out.get()) != n) return false;
  if (std::ferror(in.get())) return false;
  return std::fclose(out.release()) == 0;
}

bool SeekTo(FILE* file, int64_t offset) { return _fseeki64(file, offset, SEEK_SET) == 0; }

}  // namespace download_internal
