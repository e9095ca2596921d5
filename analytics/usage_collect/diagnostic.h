// The collection layer's complaints: one line on the standard error, which
// a GUI program without a console simply drops.
#pragma once

#include <cstdio>
#include <string>

namespace usage_collect {

inline void Diagnostic(const std::string& text, std::FILE* to = stderr) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

}  // namespace usage_collect
