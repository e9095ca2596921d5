// The silent run of the downloaded package installer.
//
// StartRun builds the package's command line and runs the package as a hidden
// child on a worker thread named "ABDEF", following its console protocol
// (console_protocol.h). Every report goes through the callback on that worker
// thread:
//   2001 (0)          the worker starts
//   2002 (0)          the package is held and checked; the child starts next
//   2002 (fraction)   a "Progress=" line
//   2003 (0 / 1)      "State=Success" / the child ended without a final state
//   2004 (0 / 1000)   "State=Fail" / an "Error=" line with its text
//   2004 (2)          the child could not be started (pipes, process, a
//                     command line of 1024 characters or more, a folder
//                     holding a double quote, which would break the quoting,
//                     a package that cannot be held open, or one whose bytes
//                     are not the ones that were checked)
//   3000 to 3009      the values of the protocol's other keys
// Exactly one 2003 or 2004 ends every run.
//
// After a final state nothing more is reported, but the child's output is
// still read and dropped until the child ends, so a child that keeps writing
// never blocks on a full pipe. The runner then waits for the child without a
// time limit. The destructor waits for a running worker, and so for the child.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/child_run.h"
#include "pipeline/stage_callback.h"

// What one run of the package is told: the folder (empty: none is passed),
// the shortcuts chosen and the two privilege flags.
struct PackageRunChoices {
  std::wstring install_dir;
  bool desktop_shortcut = false;
  bool quick_launch_shortcut = false;
  bool console_user_is_admin = false;
  bool process_is_admin = false;
};

class PackageRunner {
 public:
  // |package_command| is the package path already wrapped in double quotes;
  // |inst_cmd| holds extra arguments for every run (may be empty).
  PackageRunner(StageCallback callback, std::wstring package_command, std::wstring inst_cmd = L"");
  ~PackageRunner();
  PackageRunner(const PackageRunner&) = delete;
  PackageRunner& operator=(const PackageRunner&) = delete;

  // Builds the command line for |choices|, waits for the worker of an
  // earlier run (without a time limit) and starts a new one. Returns at once.
  // |package_md5| (32 lower-case hex characters, or empty) is the MD5 the
  // package had when it was checked: the package is held from a reading that
  // must match it until the child has started from that same file.
  void StartRun(const PackageRunChoices& choices, const std::string& package_md5 = {});
  // Waits for the current worker, if any, to end.
  void Wait();

  const std::wstring& command_line() const { return commandLine; }
  // The code page the last "Encode=" line chose; it stays for later runs.
  int32_t console_code_page() const { return run.console_code_page(); }
  // Why the last run could not start its child; see ChildRun::start_error.
  const std::wstring& start_error() const { return run.start_error(); }

  // The package's command line for the given inputs; |inst_cmd| holds the
  // extra arguments. A folder ending in backslashes gets them
  // doubled inside its quotes, so the closing quote stays a quote.
  static std::wstring BuildCommandLine(const std::wstring& package_command, const std::wstring& install_dir,
                                       bool console_user_is_admin, bool process_is_admin,
                                       bool desktop_shortcut, bool quick_launch_shortcut,
                                       const std::wstring& inst_cmd);

 private:
  const std::wstring packageCommand;
  const std::wstring instCmd;
  std::wstring commandLine;
  ChildRun run;
};
