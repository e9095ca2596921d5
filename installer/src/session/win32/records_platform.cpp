/*
 * Gives the install records their folders and the shell's "open" through the Windows shell.
 * Well-known folders come from SHGetFolderPathW or the APPDATA variable. Two folders count as the
 * same when PathRelativePathToW from one to the other gives ".". ShellOpen hands the target to
 * ShellExecuteW. A failure gives an empty string, the unchanged input or false.
 */
#include "session/records_platform.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

namespace records_platform {

namespace {

std::wstring ShellFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  // On failure the folder is reported as empty, which callers take as unknown.
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return buffer;
}

// "D:\P\" and "D:\P" name the same folder; a trailing separator must not
// make them differ (a drive root keeps its own).
std::wstring WithoutTrailingSeparators(std::wstring folder) {
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

}  // namespace

std::wstring AppDataFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetEnvironmentVariableW(L"APPDATA", buffer, MAX_PATH + 1);
  // GetEnvironmentVariableW returns 0 for an unset variable and the needed size when the value
  // does not fit, so anything above MAX_PATH means the buffer holds nothing usable.
  if (n == 0 || n > MAX_PATH) return {};
  return buffer;
}

std::wstring CommonDocumentsFolder() { return ShellFolder(CSIDL_COMMON_DOCUMENTS); }

std::wstring ProgramFilesFolder() {
  // The x86 program files folder is tried first; when the shell cannot give it, the plain program
  // files folder is used.
  std::wstring folder = ShellFolder(CSIDL_PROGRAM_FILESX86);
  if (folder.empty()) folder = ShellFolder(CSIDL_PROGRAM_FILES);
  return folder;
}

bool SameFolder(const std::wstring& a_text, const std::wstring& b_text) {
  if (a_text.empty() || b_text.empty()) return false;
  const std::wstring a = WithoutTrailingSeparators(a_text);
  const std::wstring b = WithoutTrailingSeparators(b_text);
  wchar_t relative[MAX_PATH] = {};
  if (!PathRelativePathToW(relative, a.c_str(), FILE_ATTRIBUTE_DIRECTORY, b.c_str(),
                           FILE_ATTRIBUTE_DIRECTORY))
    return false;
  // Example: "D:\P\" and "D:\P" both trim to "D:\P", the relative path is "." and they match;
  // "D:\P" and "D:\Q" give "..\Q" and do not.
  return lstrcmpW(relative, L".") == 0;
}

std::wstring AbsolutePath(const std::wstring& path) {
  if (path.empty()) return path;
  wchar_t buffer[MAX_PATH * 2] = {};
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
  // On success n counts the characters without the terminator; a path that does not fit reports a
  // larger needed size, so the input comes back unchanged.
  return n == 0 || n >= MAX_PATH * 2 ? path : std::wstring(buffer, n);
}

bool ShellOpen(const std::wstring& target, Show show, const std::wstring& working_folder) {
  if (target.empty()) return false;
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr,
                    working_folder.empty() ? nullptr : working_folder.c_str(),
                    show == Show::kMaximised ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value greater than 32; smaller values are error codes.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace records_platform
