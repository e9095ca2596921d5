#include "app/entry_platform.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace entry_platform {

namespace {

CrashReport g_report = nullptr;

LONG WINAPI CrashFilter(EXCEPTION_POINTERS*) {
  if (g_report) g_report();
  return 0;  // EXCEPTION_CONTINUE_SEARCH: the system ends the process
}

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

}  // namespace

void HardenDllSearch() {
  // Missing on old systems; looked up once.
  static const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (set_default) set_default(0x800);  // LOAD_LIBRARY_SEARCH_SYSTEM32
  ::SetDllDirectoryW(L"");
  wchar_t system[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  for (const wchar_t* name : {L"\\version.dll", L"\\ws2_32.dll", L"\\sxs.dll", L"\\dwmapi.dll", L"\\msimg32.dll",
                              L"\\d3d8.dll", L"\\ieframe.dll", L"\\ws2help.dll", L"\\WindowsCodecs.dll"}) {
    // A library that is missing is skipped; the loaded ones stay for the run.
    ::LoadLibraryW((std::wstring(system) + name).c_str());
  }
}

void InstallCrashFilter(CrashReport report) {
  g_report = report;
  ::SetUnhandledExceptionFilter(CrashFilter);
}

void ReportEarlierCrash(CrashReport) {}

bool AttachParentConsole() {
  // Already has one (started as a console program by a test harness, or
  // the handles were redirected): keep it.
  if (::GetConsoleWindow() != nullptr) return true;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN) return true;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  // A GUI program starts without standard handles; give it the console's.
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      handle = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      if (handle != INVALID_HANDLE_VALUE) ::SetStdHandle(which, handle);
    }
  }
  // The C runtime's streams were set up without a console; point them at it.
  FILE* ignored = nullptr;
  freopen_s(&ignored, "CONOUT$", "w", stdout);
  freopen_s(&ignored, "CONOUT$", "w", stderr);
  return true;
}

void ShowText(const std::wstring& title, const std::wstring& text, bool have_console) {
  if (!have_console) {
    ::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
    return;
  }
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (::GetFileType(out) == FILE_TYPE_CHAR &&
      ::WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return;
  }
  // Redirected to a file or a pipe: UTF-8 bytes.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
  std::string narrow(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(), bytes, nullptr,
                        nullptr);
  ::WriteFile(out, narrow.data(), static_cast<DWORD>(narrow.size()), &written, nullptr);
}

}  // namespace entry_platform
