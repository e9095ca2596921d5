/*
 * Shows the shell folder picker over the owner and returns the chosen path. A cancel or a choice
 * without a file-system path gives nullopt, and the start folder is not used.
 */
#include "ui/folder_browser.h"

#include <windows.h>
#include <shlobj.h>

std::optional<std::wstring> BrowseForFolder(skinui::WindowHandle owner, const std::wstring& title,
                                            const std::wstring&) {
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  BROWSEINFOW info{};
  info.hwndOwner = reinterpret_cast<HWND>(owner);
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_NEWDIALOGSTYLE;
  std::optional<std::wstring> result;
  if (PIDLIST_ABSOLUTE list = ::SHBrowseForFolderW(&info)) {
    wchar_t path[MAX_PATH] = {};
    if (::SHGetPathFromIDListW(list, path) && path[0] != 0) result = std::wstring(path);
    ::CoTaskMemFree(list);
  }
  // COM is released only when this call initialized it, S_FALSE included.
  if (SUCCEEDED(com)) ::CoUninitialize();
  return result;
}
