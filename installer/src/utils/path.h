// Paths: the folder separator, joining, and the running executable.
#pragma once

#include <cstdio>
#include <string>

namespace Utils {

#ifdef _WIN32
constexpr wchar_t kPathSeparator = L'\\';
#else
constexpr wchar_t kPathSeparator = L'/';
#endif

// The one separator rule of every path helper: "/" everywhere, and "\" too
// on Windows.
bool IsPathSeparator(wchar_t c);

// Joins a folder and a name with exactly one separator between them.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// The text after the last separator (either "/" or "\" on Windows).
std::wstring FileNamePart(const std::wstring& path);
// The text before the last separator, without it; empty when there is none.
std::wstring FolderPart(const std::wstring& path);

// The path as the C runtime's narrow file functions take it (ANSI code page;
// UTF-8 on POSIX).
std::string NarrowPath(const std::wstring& path);

// fopen with its modes ("rb", "ab+"...); on Windows through the wide name,
// so a name outside the ANSI code page opens too. Null on failure.
std::FILE* OpenFile(const std::wstring& path, const char* mode);

// The absolute path with links resolved and "." and ".." gone; empty when
// the path does not exist.
std::wstring CanonicalPath(const std::wstring& path);

// Full path of the running executable; empty on failure.
std::wstring ExecutablePath();

bool FileExists(const std::wstring& path);       // a file or a folder
bool IsDirectory(const std::wstring& path);
bool IsRegularFile(const std::wstring& path);    // a file, links followed
bool DeleteFileAt(const std::wstring& path);     // true when the file is gone afterwards
// Removes the folder when it is empty; true when it is gone afterwards.
bool RemoveEmptyDirectory(const std::wstring& path);

}  // namespace Utils
