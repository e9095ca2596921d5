// The installer program started by a test as a user starts it: a home and a
// temp folder of the test's own, the silent mode into a folder below them,
// the output in two files; the process waited for or killed.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace installer_testing {

#ifdef _WIN32
using Process = HANDLE;
inline const Process kNoProcess = nullptr;
#else
using Process = pid_t;
inline const Process kNoProcess = -1;
#endif

// A path as UTF-8.
std::string U8(const std::filesystem::path& path);

// Starts |args| (UTF-8, the program first) with its output in two files.
Process StartProcess(const std::vector<std::string>& args, const std::filesystem::path& out,
                     const std::filesystem::path& err);
// Ends the process at once (SIGKILL, TerminateProcess): it gets no chance to
// close or delete anything.
void KillProcess(Process process);
// Waits for the process and returns its exit code (-1 when it was killed on
// POSIX, the code it was killed with on Windows).
int WaitExit(Process process);

// Each test gets the folder "vantelo_<tag>_<test name>" in the temp folder,
// with "home", "tmp" and "www" below it; the installer started by Spawn takes
// its home and temp folder from there. On Windows the install records sit in
// the registry that the whole Wine run shares: they are kept aside for the
// test and put back afterwards.
class InstallerRun : public ::testing::Test {
 protected:
  explicit InstallerRun(std::string tag) : tag_(std::move(tag)) {}
  void SetUp() override;
  void TearDown() override;

  // Starts the installer in its silent mode, installing below root_ /
  // "Programs" without starting the product, with |switches| after that;
  // its output goes to "out.txt" and "err.txt" in root_.
  Process Spawn(const std::vector<std::string>& switches) const;
  // A file of root_ ("out.txt", "err.txt"); empty when there is none.
  std::string Read(const char* name) const;
  // The demo product is in the install folder.
  bool Installed() const;

  std::filesystem::path root_, installer_, demo_package_;

 private:
  const std::string tag_;
#ifdef _WIN32
  std::vector<std::optional<std::wstring>> saved_records_;
#endif
};

}  // namespace installer_testing
