// The POSIX side of HeldFile, shared with the child runner, which starts a
// child from the held descriptor.
#pragma once

#include "utils/held_file.h"

namespace Utils {

class HeldFile::Impl {
 public:
  ~Impl() { Close(); }
  void Close();
  int fd = -1;  // read-only and close-on-exec
};

}  // namespace Utils
