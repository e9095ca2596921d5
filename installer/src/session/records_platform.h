// The few system services the install records need beyond utils: well-known
// folders, folder comparison and the shell's "open". Windows: environment,
// shell folders, PathRelativePathToW, ShellExecuteW. POSIX: the XDG folders,
// /opt, a lexical comparison, xdg-open or a direct start.
#pragma once

#include <string>

namespace records_platform {

// The per-user application-data folder (APPDATA); empty when it cannot be read.
std::wstring AppDataFolder();
// The all-users documents folder (CSIDL_COMMON_DOCUMENTS); empty when unknown.
std::wstring CommonDocumentsFolder();
// The 32-bit program files folder, else the program files folder.
std::wstring ProgramFilesFolder();

// |path| made absolute against the current folder; empty stays empty.
std::wstring AbsolutePath(const std::wstring& path);

// True when the relative path from folder |a| to folder |b| is exactly ".".
bool SameFolder(const std::wstring& a, const std::wstring& b);

// Opens a URL or a file with the shell's "open" verb, shown maximised or
// normally; a program file is started, in |working_folder| when one is given
// (POSIX: always in its own folder). Returns at once; false when nothing
// could be started.
enum class Show { kNormal, kMaximised };
bool ShellOpen(const std::wstring& target, Show show, const std::wstring& working_folder = {});

}  // namespace records_platform
