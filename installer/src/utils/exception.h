// The failure of a system call that the code above cannot work around: what
// failed and the system's error number, turned into our own error once, at
// the edge where the call was made.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace Utils {

class Exception : public std::exception {
 public:
  // |what_failed| names the step in plain words ("CreateProcessW",
  // "no program file for setup.exe"); |os_error| is errno on POSIX and
  // GetLastError() on Windows, 0 when the system gave none.
  Exception(std::wstring what_failed, uint32_t os_error = 0);

  // "what failed: the system's text (error N)", or just what failed when
  // there is no error number. The same text, UTF-8, from what().
  const std::wstring& message() const { return message_; }
  const char* what() const noexcept override { return narrow_.c_str(); }
  const std::wstring& what_failed() const { return what_failed_; }
  uint32_t os_error() const { return os_error_; }

 private:
  std::wstring what_failed_;
  uint32_t os_error_ = 0;
  std::wstring message_;
  std::string narrow_;
};

// The system's own text for an error number (errno on POSIX, a system error
// code on Windows), without a line end; "error N" when the system has none.
std::wstring SystemErrorText(uint32_t os_error);

}  // namespace Utils
