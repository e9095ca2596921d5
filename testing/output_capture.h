// What the program writes to its standard output or error while a capture
// lives: the C stream and the descriptor beneath it go to a temporary file,
// so writes through either are caught.
#pragma once

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#define VANTELO_CAPTURE_DUP _dup
#define VANTELO_CAPTURE_DUP2 _dup2
#define VANTELO_CAPTURE_CLOSE _close
#define VANTELO_CAPTURE_FILENO _fileno
#else
#include <unistd.h>
#define VANTELO_CAPTURE_DUP dup
#define VANTELO_CAPTURE_DUP2 dup2
#define VANTELO_CAPTURE_CLOSE close
#define VANTELO_CAPTURE_FILENO fileno
#endif

namespace testing_support {

class OutputCapture {
 public:
  explicit OutputCapture(std::FILE* stream) : stream_(stream), file_(std::tmpfile()) {
    std::fflush(stream_);
    if (file_ == nullptr) return;
    saved_ = VANTELO_CAPTURE_DUP(VANTELO_CAPTURE_FILENO(stream_));
    VANTELO_CAPTURE_DUP2(VANTELO_CAPTURE_FILENO(file_), VANTELO_CAPTURE_FILENO(stream_));
  }
  ~OutputCapture() {
    std::fflush(stream_);
    if (saved_ >= 0) {
      VANTELO_CAPTURE_DUP2(saved_, VANTELO_CAPTURE_FILENO(stream_));
      VANTELO_CAPTURE_CLOSE(saved_);
    }
    if (file_ != nullptr) std::fclose(file_);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Everything written so far ("\r\n" read as "\n").
  std::string text() const {
    std::string out;
    if (file_ == nullptr) return out;
    std::fflush(stream_);
    std::fseek(file_, 0, SEEK_SET);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) != 0;) out.append(buffer, n);
    std::fseek(file_, 0, SEEK_END);
    std::string text;
    for (size_t i = 0; i < out.size(); ++i)
      if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) text += out[i];
    return text;
  }

 private:
  std::FILE* stream_;
  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace testing_support
