// The few file operations the downloaders make on narrow paths (the ANSI
// code page), as the C runtime's narrow file functions take them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace download_internal {

// Size in bytes (64-bit, so files of 2 GiB and more are measured right);
// -1 when the file does not exist or cannot be queried.
int64_t FileSize(const std::string& narrow_path);

// Moves |from| to |to|, replacing a file there, also across volumes (then by
// a copy). False when |to| does not hold the file afterwards.
bool MoveReplacing(const std::string& from, const std::string& to);

// Appends the whole of |from| to the end of |to|, inside the kernel where the
// system can (no copy through this process's memory). False on any failure;
// |to| may then hold part of the bytes.
bool AppendFile(const std::string& to, const std::string& from);
// Moves the position of |file| to |offset| bytes from its start (64-bit).
bool SeekTo(FILE* file, int64_t offset);

}  // namespace download_internal
