// The Windows side of HeldFile, shared with the child runner.
#pragma once

#include <windows.h>

#include "utils/held_file.h"

namespace Utils {

class HeldFile::Impl {
 public:
  ~Impl() { Close(); }
  void Close() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;  // read access, read sharing only
};

}  // namespace Utils
