#include "pipeline/package_runner.h"

#include "pipeline/console_protocol.h"
#include "pipeline/report_codes.h"
#include "utils/debug_log.h"

namespace {

const wchar_t* Flag(bool value) { return value ? L"true" : L"false"; }

// Inside double quotes, backslashes right before the closing quote would
// escape it; doubled, they stay backslashes for the child.
std::wstring QuotedFolder(const std::wstring& folder) {
  size_t trailing = 0;
  while (trailing < folder.size() && folder[folder.size() - 1 - trailing] == L'\\') ++trailing;
  return L"\"" + folder + std::wstring(trailing, L'\\') + L"\"";
}

// The package path inside its quotes.
std::wstring Unquoted(const std::wstring& package_command) {
  if (package_command.size() >= 2 && package_command.front() == L'"' && package_command.back() == L'"')
    return package_command.substr(1, package_command.size() - 2);
  return package_command;
}

// A quote in the folder, or in the package path inside its quotes, would end
// the quoted argument early and let the rest of the path become arguments of
// its own.
bool QuoteBreaksArguments(const std::wstring& install_dir, const std::wstring& package_command) {
  const std::wstring inner = Unquoted(package_command);
  return install_dir.find(L'"') != std::wstring::npos || inner.find(L'"') != std::wstring::npos;
}

// The package's protocol: after a final state nothing more is reported.
const ChildProtocol kPackageProtocol{.thread_name = L"ABDEF",
                                     .child = L"package",
                                     .parse = ParseConsoleChunk,
                                     .success_code = IST_CODE_SUCCESS,
                                     .fail_code = IST_CODE_FAIL,
                                     .fail_word = L"IST_CODE_FAIL",
                                     .stop_at_final = true};

}  // namespace

PackageRunner::PackageRunner(StageCallback callback, std::wstring package_command, std::wstring inst_cmd)
    : packageCommand(std::move(package_command)),
      instCmd(std::move(inst_cmd)),
      run(std::move(callback), kPackageProtocol) {}

PackageRunner::~PackageRunner() { Wait(); }

std::wstring PackageRunner::BuildCommandLine(const std::wstring& package_command, const std::wstring& install_dir,
                                             bool console_user_is_admin, bool process_is_admin,
                                             bool desktop_shortcut, bool quick_launch_shortcut,
                                             const std::wstring& inst_cmd) {
  std::wstring line = package_command;
  line += L" /S -console=show -version=1.0.0";
  line += L" -adminact=";
  line += Flag(console_user_is_admin);
  line += L" -authorizationact=";
  line += Flag(process_is_admin);
  line += L" -dsc=";
  line += Flag(desktop_shortcut);
  line += L" -ssc=";
  line += Flag(quick_launch_shortcut);
  if (!inst_cmd.empty()) line += L" " + inst_cmd;
  if (!install_dir.empty()) {
    line += L" -instdir=" + QuotedFolder(install_dir);
    // The package reads /D= raw up to the end of the line: it stays last.
    line += L" /D=" + install_dir;
  }
  return line;
}

void PackageRunner::StartRun(const PackageRunChoices& choices, const std::string& package_md5) {
  // The earlier worker may still be reporting; it ends first.
  Wait();
  commandLine = BuildCommandLine(packageCommand, choices.install_dir, choices.console_user_is_admin,
                                 choices.process_is_admin, choices.desktop_shortcut, choices.quick_launch_shortcut,
                                 instCmd);
  DEBUG_LOG(L"%s", commandLine);
  // The worker gets its own copy of the command line.
  ChildProgram program{Unquoted(packageCommand), Utils::Digest::Algorithm::kMd5, package_md5};
  run.Start(commandLine, QuoteBreaksArguments(choices.install_dir, packageCommand), std::move(program),
            [this] {
              run.Report(IST_CODE_START, 0);
              return true;
            },
            [this] { run.Report(IST_CODE_PROGRESS, 0); });
}

void PackageRunner::Wait() { run.Wait(); }
