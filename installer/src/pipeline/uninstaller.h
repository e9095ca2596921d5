// The silent uninstall of the previous version.
//
// StartUninstall builds the command line of the uninstaller copy and runs it
// as a hidden child on a worker thread named "UnInstaller", following its
// console protocol (ParseUninstallChunk). Reports, all on that worker thread:
//   5004 (1, "可执行卸载文件不存在")  no file at the copy path; nothing started
//   5002 (0)                          the copy is held and checked and is
//                                     about to start
//   5004 (2)                          the child could not be started (pipes,
//                                     process, a command line of 1024
//                                     characters or more, a double quote in
//                                     the copy path or the old folder, a copy
//                                     that cannot be held open, or one whose
//                                     bytes are not the ones copied)
//   5002 (fraction)                   a "Progress=" line
//   5003 (0)                          "State=Success"; the child may still run
//   5005 (0, text)                    "State=Fail" or an "Error=" line
//   5003 (1)                          the child ended without a final state
// The output is read until the child ends; only the first final state is
// reported. Each object is started once; the destructor waits for its worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/child_run.h"
#include "pipeline/stage_callback.h"

class UnInstaller {
 public:
  // |copy_sha256| (64 lower-case hex characters, or empty) is the SHA-256 of
  // the bytes written to the copy: the copy is held from a reading that must
  // match it until the child has started from that same file.
  UnInstaller(StageCallback callback, std::wstring uninstaller_copy, std::wstring old_install_folder,
              std::string copy_sha256 = {});
  ~UnInstaller();
  UnInstaller(const UnInstaller&) = delete;
  UnInstaller& operator=(const UnInstaller&) = delete;

  // Works out the two privilege flags on the calling thread, builds the
  // command line and starts the worker. Returns at once.
  void StartUninstall();
  // Waits for the worker, if any, to end.
  void Wait();

  const std::wstring& command_line() const { return commandLine; }
  int32_t console_code_page() const { return run.console_code_page(); }
  // Why the last run could not start its child; see ChildRun::start_error.
  const std::wstring& start_error() const { return run.start_error(); }

  // "<copy> /S -adminact=<flag> -authorizationact=<flag> -console=show _?=<folder>";
  // the copy path and the folder stand unquoted, as the uninstaller expects.
  static std::wstring BuildCommandLine(const std::wstring& uninstaller_copy, bool console_user_is_admin,
                                       bool process_is_admin, const std::wstring& old_install_folder);

 private:
  std::wstring commandLine;
  const std::wstring uninstallerCopy;
  const std::wstring oldInstallFolder;
  const std::string copySha256;
  ChildRun run;
};
