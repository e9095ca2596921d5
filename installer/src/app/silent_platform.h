// System services of the silent mode: the terminal and the current folder.
// Windows: the console API. POSIX: isatty and file descriptors.
#pragma once

#include <string>

namespace silent_platform {

// True when the standard output is a terminal (a live progress line makes sense).
bool StdoutIsTerminal();
// Writes text as it stands (UTF-8 on POSIX; the console's own wide output on Windows).
void WriteStdout(const std::wstring& text);
void WriteStderr(const std::wstring& text);

// When the standard error is a terminal and the trace goes there (POSIX),
// sends the trace to |trace_path| instead, so the terminal shows only the
// progress line and the messages; WriteStderr keeps writing to the terminal.
// Returns true when the trace was moved. Windows: the trace goes to the
// debugger channel anyway; nothing to do.
bool MoveTraceOffTerminal(const std::wstring& trace_path);

}  // namespace silent_platform
