/*
 * Windows versions of the path helpers, built on the wide-character Win32 calls. The existence and
 * type queries, OpenFile and CanonicalPath reject an empty path before calling the system.
 * DeleteFileAt and RemoveEmptyDirectory count a target that is already absent as success.
 */
#include <windows.h>
#include <shlwapi.h>

#include "utils/path.h"
#include "utils/text.h"

namespace Utils {

// Narrow paths use the system code page, which narrow-character calls expect.
std::string NarrowPath(const std::wstring& path) { return ToMultiByte(path, kCodePageAnsi); }

std::wstring ExecutablePath() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // The count excludes the terminator; 0 means the call failed.
  return n == 0 ? std::wstring() : std::wstring(buffer, n);
}

bool FileExists(const std::wstring& path) { return !path.empty() && PathFileExistsW(path.c_str()); }

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsRegularFile(const std::wstring& path) {
  const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  // Devices are excluded as well as folders, so only files pass.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  if (path.empty()) return nullptr;
  // Each mode character is widened one by one, which holds for the ASCII mode strings fopen takes.
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

std::wstring CanonicalPath(const std::wstring& path) {
  if (path.empty()) return {};
  // The system's own name of the opened file or folder: links resolved.
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Access 0 with FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too, without asking for read
  // access.
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::wstring result(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(handle, result.data(), static_cast<DWORD>(result.size()), 0);
  // When the buffer is too small the call returns the size it needs, so the buffer grows and the
  // call is repeated.
  if (n >= result.size()) {
    result.resize(n + 1);
    n = GetFinalPathNameByHandleW(handle, result.data(), static_cast<DWORD>(result.size()), 0);
  }
  CloseHandle(handle);
  if (n == 0 || n >= result.size()) return {};
  result.resize(n);
  // "\\?\C:\x" reads "C:\x"; "\\?\UNC\server\share" reads "\\server\share".
  if (result.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + result.substr(7);
  if (result.rfind(L"\\\\?\\", 0) == 0) return result.substr(4);
  return result;
}

bool DeleteFileAt(const std::wstring& path) {
  // GetLastError is read only when DeleteFileW has failed, because of the short-circuit.
  return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
}

bool RemoveEmptyDirectory(const std::wstring& path) {
  return RemoveDirectoryW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
         GetLastError() == ERROR_PATH_NOT_FOUND;
}

namespace internal {
// CreateDirectoryW makes one level only: the parent must exist, and a folder that already exists
// counts as failure.
bool MakeDirectory(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != FALSE; }
}  // namespace internal

}  // namespace Utils
