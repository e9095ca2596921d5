/*
 * Runs the previous version's uninstaller copy as a hidden child through a ChildRun set up with
 * the uninstall protocol. The constructor fixes the copy path, the old folder and the expected
 * SHA-256. StartUninstall builds the command line on the caller's thread and gives ChildRun a
 * check to run before the start and a hook that runs just before the start. Both report through
 * the same ChildRun.
 */
#include "pipeline/uninstaller.h"

#include "pipeline/console_protocol.h"
#include "pipeline/report_codes.h"
#include "utils/debug_log.h"
#include "utils/path.h"
#include "utils/system.h"

namespace {

// The uninstall protocol: the output is parsed until the child ends.
const ChildProtocol kUninstallProtocol{.thread_name = L"UnInstaller",
                                       .child = L"uninstaller",
                                       .parse = ParseUninstallChunk,
                                       .success_code = UNIST_CODE_SUCCESS,
                                       .fail_code = UNIST_CODE_FAIL,
                                       .fail_word = L"UNIST_CODE_FAIL",
                                       .stop_at_final = false};

// Returns string literals, so the pointers stay valid after the call.
const wchar_t* Flag(bool value) { return value ? L"true" : L"false"; }

// False whenever the console user's name cannot be read, so the flag then says the user is not an
// admin.
bool ConsoleUserIsAdmin() {
  std::wstring user;
  return Utils::GetConsoleUserName(user) && Utils::IsUserAdmin(user);
}

}  // namespace

UnInstaller::UnInstaller(StageCallback callback, std::wstring uninstaller_copy, std::wstring old_install_folder,
                         std::string copy_sha256)
    : uninstallerCopy(std::move(uninstaller_copy)),
      oldInstallFolder(std::move(old_install_folder)),
      copySha256(std::move(copy_sha256)),
      run(std::move(callback), kUninstallProtocol) {}

UnInstaller::~UnInstaller() { Wait(); }

std::wstring UnInstaller::BuildCommandLine(const std::wstring& uninstaller_copy, bool console_user_is_admin,
                                           bool process_is_admin, const std::wstring& old_install_folder) {
  return Utils::FormatWide(L"%s /S -adminact=%s -authorizationact=%s -console=show _?=%s", uninstaller_copy,
                           Flag(console_user_is_admin), Flag(process_is_admin), old_install_folder);
}

void UnInstaller::StartUninstall() {
  // Waits first so that any earlier worker has ended before commandLine is rewritten and the
  // ChildRun is started again.
  Wait();
  commandLine = BuildCommandLine(uninstallerCopy, ConsoleUserIsAdmin(), Utils::IsRunAsAdmin(), oldInstallFolder);
  DEBUG_LOG(L"%s", commandLine);
  // Both paths stand unquoted; a quote in either would regroup the arguments.
  const bool refused = uninstallerCopy.find(L'"') != std::wstring::npos ||
                       oldInstallFolder.find(L'"') != std::wstring::npos;
  // A refusal, or a copy that fails its SHA-256 check, ends in 5004/2. The first lambda returns
  // false to stop the run after its own 5004/1. The second lambda sends 5002/0 just before the
  // child starts.
  run.Start(
      commandLine, refused, ChildProgram{uninstallerCopy, Utils::Digest::Algorithm::kSha256, copySha256},
      [this] {
        if (uninstallerCopy.empty() || !Utils::FileExists(uninstallerCopy)) {
          DEBUG_LOG(L"UNIST_CODE_FAIL no file at %s", uninstallerCopy);
          run.Report(UNIST_CODE_FAIL, kFailValueMissing, L"可执行卸载文件不存在");
          return false;
        }
        return true;
      },
      [this] { run.Report(UNIST_CODE_PROGRESS, 0); });
}

void UnInstaller::Wait() { run.Wait(); }
