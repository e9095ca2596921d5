/*
 * Runs the unattended install on the console and returns its exit code. RunSilentInstall picks the
 * folder from "-installdir" or from the earlier installation, then starts the InstallSession with
 * a ConsoleFace. If Begin fails at once, the exit code comes straight from Report. Otherwise the
 * session's workers Post events into an EventQueue shared with the main thread. Run pops them one
 * at a time and hands each to the session until OnFailure or OnFinished has set the result.
 * Progress goes to standard output, rewritten in place on a terminal, while failures go to
 * standard error as a single line.
 */
#include "app/silent_install.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "app/silent_platform.h"
#include "pipeline/report_codes.h"
#include "session/download_failure.h"
#include "session/install_session.h"
#include "utils/command_line.h"
#include "utils/path.h"
#include "utils/debug_log.h"
#include "utils/text.h"

namespace {

// The reports of the session's workers, queued for the main thread, which
// handles them in order.
class EventQueue {
 public:
  // Notifies under the lock; the only waiter is the main thread in Pop, so one wake-up is enough.
  void Push(PipelineEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    ready_.notify_one();
  }
  PipelineEvent Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also catches events pushed before the wait began, as well as spurious
    // wake-ups; with no event at all, this blocks for good.
    ready_.wait(lock, [&] { return !events_.empty(); });
    PipelineEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<PipelineEvent> events_;
};

// Keeps every message on one line: "a\r\nb" becomes "a  b", with one space for each replaced
// character.
std::wstring OneLine(std::wstring text) {
  std::replace(text.begin(), text.end(), L'\r', L' ');
  std::replace(text.begin(), text.end(), L'\n', L' ');
  return text;
}

// Every failure message gets the product-name prefix and ends with exactly one newline, so the
// tests can count message lines.
void Fail(const std::wstring& message) {
  silent_platform::WriteStderr(L"VanteloPDF转换器: " + OneLine(message) + L"\n");
}

// Rounds to the nearest second and prints minutes:seconds: 125.6 gives 126 and "2:06". Minutes are
// not wrapped into hours, so 3725 gives "62:05".
std::wstring DurationText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  return Utils::FormatWide(L"%ld:%02ld", s / 60, s % 60);
}

// Switches units at 1 MiB/s: 1572864 B/s gives "1.5 MB/s", and 512000 B/s gives "500 KB/s".
std::wstring SpeedText(double bytes_per_second) {
  if (bytes_per_second >= 1024.0 * 1024.0) return Utils::FormatWide(L"%.1f MB/s", bytes_per_second / 1048576.0);
  return Utils::FormatWide(L"%.0f KB/s", bytes_per_second / 1024.0);
}

// These words end up in the progress line; the tests search output for "] downloading" and "[100%]
// installed". A stage outside the switch gets an empty text.
const wchar_t* StageText(SessionStage stage) {
  switch (stage) {
    case SessionStage::kUninstalling: return L"uninstalling the previous version";
    case SessionStage::kDownloading: return L"downloading";
    case SessionStage::kDownloaded: return L"downloaded";
    case SessionStage::kInstalling: return L"installing";
    case SessionStage::kInstalled: return L"installed";
  }
  return L"";
}

// The console face: a progress line, messages on the standard error, and an
// exit code for each way an install ends.
class ConsoleFace : public SessionFace {
 public:
  // The message and exit code of a failure; |folder| is the install folder.
  static SilentExit Report(const SessionFailure& failure, const std::wstring& folder);

  // May be called from worker threads; it only queues, and all handling happens on the thread that
  // runs Run.
  void Post(PipelineEvent event) override { queue_.Push(std::move(event)); }
  void OnStarted() override;
  void OnProgress(const SessionProgress& progress) override;
  void OnFailure(const SessionFailure& failure) override;
  void OnMessage(const std::wstring& text) override;
  void OnFinished(const SessionFinish& finish) override;

  // Hands queued events to |session| until the install has ended.
  SilentExit Run(InstallSession& session);

  void set_folder(const std::wstring& folder) { folder_ = folder; }
  void set_old_uninstaller(const std::wstring& path) { old_uninstaller_ = path; }

 private:
  void ShowProgress(int percent, const std::wstring& stage, const std::wstring& detail);
  void EndProgressLine();

  // Shared between the workers (Push) and the main thread (Pop).
  EventQueue queue_;
  // Empty while the install runs; OnFailure or OnFinished fills it, and that ends the loop in Run.
  std::optional<SilentExit> result_;
  std::wstring folder_;
  std::wstring old_uninstaller_;
  // Chosen once, at construction: a terminal gets a rewritten line, a pipe or file gets separate
  // lines.
  bool terminal_ = silent_platform::StdoutIsTerminal();
  // True while a "\r" progress line has been written without its newline.
  bool line_open_ = false;
  // Together with last_stage_, holds the previous report even when it was not printed. The empty
  // last_stage_ makes the first report always print.
  int last_percent_ = -1;
  std::wstring last_stage_;
};

// Static so RunSilentInstall can also use it for a failure returned by Begin, before any event is
// pumped. Each FailureKind prints one line: FailureMessage plus a detail in parentheses.
SilentExit ConsoleFace::Report(const SessionFailure& failure, const std::wstring& folder) {
  switch (failure.kind) {
    case FailureKind::kUninstallerRunning:
    case FailureKind::kProductRunning:
      Fail(FailureMessage(failure) + L" (close VanteloPDF转换器 and run the installer again)");
      return SilentExit::kProductRunning;
    case FailureKind::kInvalidFolder:
      Fail(FailureMessage(failure) + L" (the install folder cannot be created or written: \"" + folder + L"\")");
      return SilentExit::kInvalidFolder;
    case FailureKind::kLowDiskSpace:
      Fail(FailureMessage(failure) +
           Utils::FormatWide(L" (%.2f GiB free in %s, 1 GiB needed)", failure.free_gib, folder));
      return SilentExit::kLowDiskSpace;
    case FailureKind::kNetworkCheck:
      Fail(FailureMessage(failure) + Utils::FormatWide(L" (network check result %d)", failure.network_result));
      return SilentExit::kNetworkCheck;
    case FailureKind::kDownload:
      Fail(FailureMessage(failure) + Utils::FormatWide(L" (download failed: %s; code %ld: %s)",
                                                       DownloadCauseText(failure.cause),
                                                       static_cast<long>(failure.code), failure.text));
      // The exit code depends on the download cause rather than being fixed at kDownload; every
      // cause in the tests yields 4.
      return static_cast<SilentExit>(DownloadFailureExitCode(failure.cause));
    case FailureKind::kUninstall:
      Fail(FailureMessage(failure) + L" (the previous version could not be uninstalled" +
           (failure.text.empty() ? std::wstring() : L": " + failure.text) +
           (failure.detail.empty() ? std::wstring() : L"; " + failure.detail) + L")");
      return SilentExit::kUninstall;
    case FailureKind::kPackageInstall:
      // kFailValueStart marks a package that could not be started, as opposed to one that ran and
      // reported a failure text.
      if (failure.code == kFailValueStart)
        Fail(L"安装失败 (" +
             (failure.detail.empty() ? std::wstring(L"the downloaded package could not be started") : failure.detail) +
             L")");
      else
        Fail(failure.text.empty() ? std::wstring(L"安装失败") : L"安装失败: " + failure.text);
      return SilentExit::kPackageInstall;
  }
  return SilentExit::kPackageInstall;
}

// Each Pop blocks until a worker posts. The progress line is closed at the end so the last output
// ends with a newline.
SilentExit ConsoleFace::Run(InstallSession& session) {
  while (!result_) session.HandleReport(queue_.Pop());
  EndProgressLine();
  return *result_;
}

void ConsoleFace::OnStarted() {
  silent_platform::WriteStdout(L"Installing VanteloPDF转换器 into " + folder_ + L"\n");
  // Announced only when the session named an uninstaller and that file is actually present.
  if (!old_uninstaller_.empty() && Utils::FileExists(old_uninstaller_))
    silent_platform::WriteStdout(L"The previous version is uninstalled once the new one is downloaded (" +
                                 old_uninstaller_ + L")\n");
}

void ConsoleFace::OnProgress(const SessionProgress& progress) {
  std::wstring detail;
  // While downloading, the detail is the speed, then ", ", then the time left, e.g. "1.5 MB/s,
  // 2:06 left". A speed of 0 or less, or a negative time left, drops that part.
  if (progress.stage == SessionStage::kDownloading) {
    if (progress.bytes_per_second > 0) detail = SpeedText(progress.bytes_per_second);
    if (progress.seconds_left >= 0)
      detail += (detail.empty() ? L"" : L", ") + DurationText(progress.seconds_left) + L" left";
  } else if (progress.stage == SessionStage::kDownloaded) {
    // Once downloaded, the detail is the total time taken.
    detail = DurationText(progress.elapsed_seconds);
  }
  ShowProgress(progress.percent, StageText(progress.stage), detail);
}

void ConsoleFace::OnFailure(const SessionFailure& failure) {
  // Closes the open progress line first, so the failure does not continue a half-written line on
  // the same terminal.
  EndProgressLine();
  result_ = Report(failure, folder_);
}

void ConsoleFace::OnMessage(const std::wstring& text) {
  EndProgressLine();
  silent_platform::WriteStdout(L"消息: " + OneLine(text) + L"\n");
}

void ConsoleFace::OnFinished(const SessionFinish& finish) {
  EndProgressLine();
  silent_platform::WriteStdout(L"VanteloPDF转换器 is installed in " + finish.install_folder + L"\n");
  // AutoStartup always names the program; UserStartup names it only when the path is known; any
  // other style prints nothing more.
  if (finish.startup_style == StartupStyle::kAutoStartup)
    silent_platform::WriteStdout(L"Starting " + finish.program_path + L"\n");
  else if (finish.startup_style == StartupStyle::kUserStartup && !finish.program_path.empty())
    silent_platform::WriteStdout(L"Start it with " + finish.program_path + L"\n");
  result_ = SilentExit::kSuccess;
}

void ConsoleFace::ShowProgress(int percent, const std::wstring& stage, const std::wstring& detail) {
  // For example "[ 35%] downloading  1.5 MB/s, 2:06 left".
  std::wstring line = Utils::FormatWide(L"[%3d%%] %s", percent, stage);
  if (!detail.empty()) line += L"  " + detail;
  if (terminal_) {
    // One line, rewritten in place; padded so a shorter text hides the longer one.
    if (line.size() < 72) line.append(72 - line.size(), L' ');
    silent_platform::WriteStdout(L"\r" + line);
    line_open_ = true;
  } else if (stage != last_stage_ || percent / 10 != last_percent_ / 10) {
    silent_platform::WriteStdout(line + L"\n");
  }
  last_stage_ = stage;
  last_percent_ = percent;
}

// Does nothing unless a line is open, so the several callers may all call it in turn.
void ConsoleFace::EndProgressLine() {
  if (!line_open_) return;
  silent_platform::WriteStdout(L"\n");
  line_open_ = false;
}

}  // namespace

// The order matters: Open, then the funnel click, then the folder choice, set_folder before Begin
// so failure messages name the folder, and old_uninstaller only after Begin.
SilentExit RunSilentInstall(const Utils::CommandLine& command_line, const SessionOptions& options) {
  ConsoleFace face;
  InstallSession session(options, face);  // destroyed first: it waits for its workers
  session.Open();
  const bool custom = command_line.Has(L"-installdir");
  // A run with "-installdir" reports the custom page's click; one without it reports the quick
  // install click.
  session.ReportClick(custom ? FunnelEvent::kCustomInstallNowClick : FunnelEvent::kQuickInstallClick);
  InstallChoice choice;
  if (custom) {
    // The tests show that a relative value is taken from the current folder and the product folder
    // is appended, e.g. "a-file" becomes ".../a-file/VanteloPDFconverter".
    choice.folder = session.ChosenInstallFolder(command_line.GetString(L"-installdir"));
  } else {
    // As the window's start-up question answered with "安装最新版本": an
    // earlier installation is updated in place.
    choice.folder = session.DefaultInstallFolder();
    // An earlier installation's folder replaces the default.
    if (session.previous_install_present()) choice.folder = session.previous_install_folder();
  }
  face.set_folder(choice.folder);
  // A failure here skips Run entirely, so no progress line was ever opened.
  if (std::optional<SessionFailure> failure = session.Begin(choice)) return ConsoleFace::Report(*failure, choice.folder);
  face.set_old_uninstaller(session.old_uninstaller());
  return face.Run(session);
}
