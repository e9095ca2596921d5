/*
 * Starts the installer as a child process with standard output and standard error redirected into
 * files, then waits for it or kills it, and gives each test fixture a private folder tree that the
 * child finds through its inherited environment variables. SetUp must run before Spawn: it fills
 * root_ and installer_ and sets the environment that every later child inherits. On Windows SetUp
 * also empties the two install records, and TearDown puts them back. TearDown deletes the tree;
 * Read and Installed inspect what the child left in it.
 */
#include "app/installer_run_test_support.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "utils/command_line.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace installer_testing {

namespace fs = std::filesystem;

namespace {

constexpr char kPackageName[] = "VanteloPDFconverter_setup.exe";

// Changes this process's own environment (POSIX overwrites an existing value); each process
// started afterwards inherits it, which is how the installer ends up in the test's folders.
void SetEnv(const char* name, const fs::path& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(Utils::Utf8ToWide(name).c_str(), value.wstring().c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

#ifdef _WIN32
// Matched by index with saved_records_: SetUp saves and empties each value, and TearDown restores
// it or deletes it.
const wchar_t* const kRecordValues[] = {L"InstallPath", L"UnInstallEp"};
#endif

}  // namespace

// u8string holds char8_t, so the bytes are copied into a std::string to pass through the
// char-based APIs.
std::string U8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Process StartProcess(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
#ifdef _WIN32
  std::wstring command;
  for (const std::string& a : args)
    command += (command.empty() ? L"" : L" ") + Utils::QuoteArgument(Utils::Utf8ToWide(a));
  // The TRUE member makes the file handles inheritable, and CreateProcessW's inherit flag passes
  // them on to the child as its standard handles.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&](const fs::path& path) {
    return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out_file = open(out), err_file = open(err);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_file;
  startup.hStdError = err_file;
  PROCESS_INFORMATION info{};
  // Short-circuit: CreateProcessW is never called when either output file failed to open.
  const bool started = out_file != INVALID_HANDLE_VALUE && err_file != INVALID_HANDLE_VALUE &&
                       CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &info);
  // Read before CloseHandle, which could overwrite the last error.
  const DWORD error = GetLastError();
  // The parent closes its own copies; the child keeps the inherited ones open.
  for (HANDLE file : {out_file, err_file})
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!started) {
    ADD_FAILURE() << "cannot start " << args[0] << " with its output in " << U8(out) << ": error " << error;
    return kNoProcess;
  }
  // Only the process handle is kept; WaitExit closes it.
  CloseHandle(info.hThread);
  return info.hProcess;
#else
  std::fflush(nullptr);  // or the child's freopen writes our buffered output again
  const pid_t pid = ::fork();
  // Child side: execv takes the full path with no PATH search, and a failed redirection or exec
  // ends with 127, which WaitExit then reports.
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // A failed fork returns -1, the same value as kNoProcess.
  return pid;
#endif
}

void KillProcess(Process process) {
#ifdef _WIN32
  // 137 is the code a shell reports for SIGKILL (128 + 9), so both platforms see a similar number.
  TerminateProcess(process, 137);
#else
  ::kill(process, SIGKILL);
#endif
}

int WaitExit(Process process) {
#ifdef _WIN32
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  const bool known = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  // The handle is closed here, so a Process can be waited for only once.
  return known ? static_cast<int>(code) : -1;
#else
  int status = 0;
  ::waitpid(process, &status, 0);
  // WEXITSTATUS keeps only the low 8 bits, so the installer's -1 reads 255; a death by signal
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

void InstallerRun::SetUp() {
  // Read once: the temp folder points into the previous test's folder afterwards.
  static const fs::path base = fs::temp_directory_path();
  // The test name keeps tests apart, and remove_all clears whatever an earlier run left behind.
  root_ = base / ("vantelo_" + tag_ + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(root_);
  for (const char* sub : {"home", "tmp", "run", "www"}) fs::create_directories(root_ / sub);
#ifdef _WIN32
  // The temp folder (partial data, the trace), the folder a desktop
  // shortcut goes to and the one of the analytics records.
  SetEnv("TMP", root_ / "tmp");
  SetEnv("TEMP", root_ / "tmp");
  SetEnv("USERPROFILE", root_ / "home");
  SetEnv("APPDATA", root_ / "home" / "data");
  // Saves each value, or nullopt when it is missing, and then empties it so that the installer
  // finds no earlier install.
  for (const wchar_t* name : kRecordValues) {
    unsigned long type = 0;
    std::wstring text;
    saved_records_.push_back(Utils::ReadRegString(name, type, text) ? std::optional<std::wstring>(text)
                                                                     : std::nullopt);
    Utils::WriteRegString(name, L"");
  }
  const char* executable = "VanteloInstaller.exe";
#else
  SetEnv("HOME", root_ / "home");
  SetEnv("XDG_CONFIG_HOME", root_ / "home" / "config");
  SetEnv("XDG_DATA_HOME", root_ / "home" / "data");
  SetEnv("XDG_RUNTIME_DIR", root_ / "run");
  SetEnv("TMPDIR", root_ / "tmp");
  const char* executable = "VanteloInstaller";
#endif
  // Without VANTELO_BINARY_DIR the build tree is looked for below the current folder.
  const fs::path binary = std::getenv("VANTELO_BINARY_DIR") ? std::getenv("VANTELO_BINARY_DIR") : ".";
  installer_ = binary / "installer" / "src" / "app" / executable;
  demo_package_ = binary / "demo" / kPackageName;
  // An ASSERT in SetUp stops the test before its body runs.
  ASSERT_TRUE(fs::exists(installer_)) << installer_;
  ASSERT_TRUE(fs::exists(demo_package_)) << demo_package_;
}

void InstallerRun::TearDown() {
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
#ifdef _WIN32
  for (size_t i = 0; i < saved_records_.size(); ++i) {
    if (saved_records_[i])
      Utils::WriteRegString(kRecordValues[i], *saved_records_[i]);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, Utils::kProductRegistryKey, kRecordValues[i]);
  }
  saved_records_.clear();
#endif
}

Process InstallerRun::Spawn(const std::vector<std::string>& switches) const {
  // The package gets -startupstyle=NonStartup so the product is not started; the caller's switches
  // come after the fixed ones.
  std::vector<std::string> args = {U8(installer_), "-silent", "-instcmd=-startupstyle=NonStartup",
                                   "-installdir=" + U8(root_ / "Programs")};
  args.insert(args.end(), switches.begin(), switches.end());
  return StartProcess(args, root_ / "out.txt", root_ / "err.txt");
}

// A file that cannot be opened leaves the stream empty, so the result is an empty string.
std::string InstallerRun::Read(const char* name) const {
  std::ifstream in(root_ / name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool InstallerRun::Installed() const {
  return fs::exists(root_ / "Programs" / "VanteloPDFconverter" / "pdfConverterInternal.exe");
}

}  // namespace installer_testing
