// The unattended install ("-silent"): the console face of an install session
// (session/install_session.h), so the same checks, pipeline, install records
// and analytics events as a click on "立即安装" in the window, without any
// window. "-installdir=PATH" chooses the folder as the custom page would.
//
// On a terminal it keeps one progress line (percent with the window's
// mapping, stage, speed, time left); elsewhere it prints a line per stage and
// per tenth. Each failure is one clear line on the standard error and its own
// exit code.
#pragma once

namespace Utils {
class CommandLine;
}
struct SessionOptions;

enum class SilentExit : int {
  kSuccess = 0,
  kInvalidFolder = 1,    // cannot be created, is a file, not writable, holds '"', too long
  kLowDiskSpace = 2,     // less than 1 GiB free for the caller
  kNetworkCheck = 3,     // "-ischecknet=true" and the check found no internet
  kDownload = 4,         // the package download failed for good
  kUninstall = 5,        // the previous version's uninstaller failed
  kPackageInstall = 6,   // the package reported a failure or could not start
  kProductRunning = 7,   // the product or an uninstaller copy is running
  kAnotherInstance = -1, // another installer holds the single-instance lock (255 on POSIX)
};

// Runs the whole install after start-up (settings applied, tracker started).
SilentExit RunSilentInstall(const Utils::CommandLine& command_line, const SessionOptions& options);
