/*
 * Keeps the record of an earlier installation and writes the new one: two registry values name the
 * install folder and its uninstaller, while set.ini in the install folder and an analytics ini
 * under the data folder hold the rest. ReadInstallRecords has to run first, because
 * DefaultInstallFolder, ChosenInstallFolder and KeepPreviousInstall compare against the folder and
 * uninstaller it loads. The package run's reports arrive through the setters, and
 * WriteInstallRecords and OpenProduct then use them.
 */
#include "session/install_records.h"

#include <ctime>
#include <vector>

#include "session/records_platform.h"
#include "utils/debug_log.h"
#include "utils/path.h"
#include "utils/profile.h"
#include "utils/registry.h"
#include "utils/system.h"

const wchar_t kInstallPathValue[] = L"InstallPath";
const wchar_t kUninstallEpValue[] = L"UnInstallEp";
const wchar_t kUninstallerFileName[] = L"uninst.ep";
const wchar_t kProductProgramName[] = L"pdfConverterInternal.exe";

namespace {

constexpr wchar_t kProductName[] = L"VanteloPDFconverter";
constexpr size_t kMaxPath = 260;

// Any read failure returns an empty string, so a missing, unreadable or blank value all mean the
// same; the value type is not checked.
std::wstring ReadValue(const wchar_t* name) {
  unsigned long type = 0;
  std::wstring text;
  if (!Utils::ReadRegString(name, type, text)) return {};
  return text;
}

// Local time as year-month-day hours:minutes:seconds with tm's offsets undone (tm_mon 0 prints as
// 01); empty when localtime fails.
std::wstring LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  const std::tm* t = std::localtime(&now);
  if (!t) return {};
  return Utils::FormatWide(L"%d-%02d-%02d %02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1,
                           t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
}

}  // namespace

void InstallRecords::ReadInstallRecords() {
  previous_install_folder_ = ReadValue(kInstallPathValue);
  previous_uninstaller_ = ReadValue(kUninstallEpValue);
  if (previous_uninstaller_.empty() && !previous_install_folder_.empty())
    previous_uninstaller_ = Utils::JoinPath(previous_install_folder_, kUninstallerFileName);
  DEBUG_LOG(L"previous install folder=%s uninstaller=%s", previous_install_folder_,
            previous_uninstaller_);
}

std::wstring InstallRecords::DefaultInstallFolder() {
  std::wstring console_user;
  // The privilege flags are refreshed on every call, before any early return, so the
  // previous-folder case sets them too.
  console_user_is_admin_ =
      Utils::GetConsoleUserName(console_user) && Utils::IsUserAdmin(console_user);
  process_is_admin_ = Utils::IsRunAsAdmin();

  // A recorded folder whose uninstaller file is gone is not proposed; the choice falls through to
  // the privilege rules.
  if (!previous_install_folder_.empty() && Utils::FileExists(previous_uninstaller_))
    return previous_install_folder_;

  std::wstring base;
  if (console_user_is_admin_ && process_is_admin_) {
    const std::wstring app_data = records_platform::AppDataFolder();
    // An empty or overlong data folder leaves base empty, so the program files folder is used
    // instead.
    if (!app_data.empty() && app_data.size() <= kMaxPath) base = Utils::JoinPath(app_data, L"vantelo");
  }
  if (base.empty()) base = records_platform::ProgramFilesFolder();
  std::wstring folder = Utils::JoinPath(base, kProductName);
  if (folder.size() > kMaxPath) folder.resize(kMaxPath);
  return folder;
}

std::wstring InstallRecords::ChosenInstallFolder(const std::wstring& folder_text) {
  // Empty stays empty, so the folder check refuses it; a relative text
  // counts from the current folder, in the window as with "-installdir".
  if (folder_text.empty()) return {};
  const std::wstring folder = records_platform::AbsolutePath(folder_text);
  const std::wstring default_folder = DefaultInstallFolder();
  // A text that differs only by a trailing separator still matches, and the default comes back in
  // its own spelling without the product name added twice.
  if (records_platform::SameFolder(default_folder, folder)) return default_folder;
  return Utils::JoinPath(folder, kProductName);
}

bool InstallRecords::KeepPreviousInstall(const std::wstring& install_folder) const {
  if (!records_platform::SameFolder(previous_install_folder_, install_folder)) return false;
  // The default "true" makes a missing file, section or key count as replace; the comparison below
  // is exact, so "FALSE" also replaces.
  const std::wstring value =
      Utils::GetProfileString(L"Uninstall", L"IsOverride", L"true", SetIniPath(install_folder), 20);
  return value == L"false";
}

void InstallRecords::WriteIniRecords() {
  // set.ini is written once with all of its keys: each write replaces the
  // file and flushes it to the disk.
  std::vector<Utils::ProfileEntry> install = {
      {L"Install", L"APPStore", Utils::FileNamePart(Utils::ExecutablePath())},
      {L"Install", L"AppName", kProductName},
      {L"Install", L"DeviceID", Utils::CreateGuidString()}};
  const std::wstring data_folder = AnalyticsDataFolder();
  const bool data_folder_ready = !data_folder.empty() && Utils::CreateDirectories(data_folder);
  if (data_folder_ready) install.push_back({L"Install", L"KVUsageAnalyticsIni", AnalyticsIniPath()});
  else DEBUG_LOG(L"analytics data folder unavailable: %s", data_folder);
  Utils::WriteProfileStrings(install, SetIniPath(install_folder_));
  if (data_folder_ready)
    Utils::WriteProfileString(L"Init", L"UpdateTime", LocalTimeText(), AnalyticsIniPath());
}

void InstallRecords::WriteInstallRecords() {
  Utils::WriteRegString(kInstallPathValue, install_folder_);
  // A path reported by the package wins over the default even when only the default file exists;
  // UnInstallEp is written only for an existing file, else the old value stays.
  const std::wstring uninstaller = uninstaller_record_path_.empty()
                                       ? Utils::JoinPath(install_folder_, kUninstallerFileName)
                                       : uninstaller_record_path_;
  if (Utils::FileExists(uninstaller)) Utils::WriteRegString(kUninstallEpValue, uninstaller);
  WriteIniRecords();
  DEBUG_LOG(L"records written for %s", install_folder_);
}

void InstallRecords::OpenProduct(const std::function<void()>& before_program) {
  // A URL of five characters or fewer, such as "a.com", is not opened; opening it does not depend
  // on the program existing.
  if (start_url_.size() > 5)
    records_platform::ShellOpen(start_url_, records_platform::Show::kMaximised);
  if (!program_path_.empty() && Utils::FileExists(program_path_)) {
    // Runs only when the program will be opened; the program then starts in its own folder.
    if (before_program) before_program();
    records_platform::ShellOpen(program_path_, records_platform::Show::kNormal, Utils::FolderPart(program_path_));
  }
}

std::wstring InstallRecords::SetIniPath(const std::wstring& install_folder) {
  return Utils::JoinPath(install_folder, L"set.ini");
}

std::wstring InstallRecords::AnalyticsDataFolder() {
  std::wstring base = records_platform::AppDataFolder();
  if (base.empty()) base = records_platform::CommonDocumentsFolder();
  if (base.empty()) return {};
  return Utils::JoinPath(Utils::JoinPath(base, L"KavrinData"), kProductName);
}

std::wstring InstallRecords::AnalyticsIniPath() {
  const std::wstring folder = AnalyticsDataFolder();
  return folder.empty() ? std::wstring() : Utils::JoinPath(folder, L"KVUsageAnalytics.ini");
}
