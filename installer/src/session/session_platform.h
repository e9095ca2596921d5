// The system services of an install's start-up checks beyond utils: the
// network check with its COM set-up, and the process list. Windows: COM and
// the network list manager, Toolhelp. POSIX: the routing tables, /proc.
#pragma once

#include <string>

namespace session_platform {

// Utils::CheckNetwork on the calling thread, with COM set up around it.
int CheckNetwork();

// Whether a process whose program file is named |name| is running
// (case-sensitive).
bool IsProcessRunning(const std::wstring& name);

// Creates an empty file at |path| (replacing one that is there, shared for
// reading and writing) and closes it; false when it cannot be made. The
// path may hold any character (Windows: the wide file API).
bool CreateEmptyFile(const std::wstring& path);

}  // namespace session_platform
