/*
 * Windows side of the silent mode's output: writes wide text to the standard output or error, as
 * console text on a console and as UTF-8 bytes when redirected; the trace is never moved.
 */
#include "app/silent_platform.h"

#include <windows.h>

#include <string>

#include "utils/text.h"

namespace silent_platform {

namespace {

void Write(DWORD which, const std::wstring& text) {
  HANDLE handle = GetStdHandle(which);
  // A program started without standard handles drops the text.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  // GetConsoleMode succeeds only for a console handle, so files and pipes take the UTF-8 path.
  if (GetConsoleMode(handle, &mode)) {
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const std::string bytes = Utils::WideToUtf8(text);
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

bool StdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void WriteStdout(const std::wstring& text) { Write(STD_OUTPUT_HANDLE, text); }
void WriteStderr(const std::wstring& text) { Write(STD_ERROR_HANDLE, text); }

bool MoveTraceOffTerminal(const std::wstring&) { return false; }

}  // namespace silent_platform
