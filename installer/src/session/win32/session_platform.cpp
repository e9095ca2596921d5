/*
 * Runs the install's start-up checks on Windows: the network check inside a COM apartment, the
 * process check over a Toolhelp snapshot, and the empty file through the wide file API.
 */
#include "session/session_platform.h"

#include <windows.h>
#include <objbase.h>
#include <tlhelp32.h>

#include <string>

#include "utils/system.h"

namespace session_platform {

int CheckNetwork() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int result = Utils::CheckNetwork();
  // Only a successful CoInitializeEx, S_FALSE included, is balanced by CoUninitialize; a failed
  // one, such as on a thread already in another apartment, must not be.
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

bool IsProcessRunning(const std::wstring& name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
    found = name == entry.szExeFile;
  CloseHandle(snapshot);
  return found;
}

bool CreateEmptyFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace session_platform
