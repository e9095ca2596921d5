// One install as the user lives it, with no window in it: the start-up
// checks, the controller, and the reaction to each pipeline report (install
// records, funnel events, progress percent and text, the failure with its
// diagnosis, the finish). A face shows it: the console of the silent mode,
// or the installer window. Every rule of the report handling lives here
// once; a face only turns the values it is given into its own output.
//
// Threads. Every method of InstallSession runs on one thread, the face's
// thread (the window's UI thread, the silent mode's main thread), and so does
// every call the session makes into its face, except SessionFace::Post.
// Workers (download, package run, uninstall, the network check) never touch
// the session: the session hands each of their reports to SessionFace::Post
// on the worker's thread; the face carries the event to its own thread (the
// window posts it to itself as message WM_USER + 1000) and calls
// HandleReport there, in the order the events were posted. No method blocks
// the face's thread on the network or on a child process; the slow parts
// (network check, download-failure diagnosis) run on worker threads.
//
// Re-entry. A face may run a nested message loop inside a callback (a modal
// dialog) and so call HandleReport, or Begin for a retry, before the
// callback returns: the session has settled its own state before each call
// into the face.
//
// Ownership. The face owns the session and outlives it. The session owns the
// controller and the network-check worker; destroying the session waits for
// both (and so for a running package or uninstaller). Events still queued
// for the face after that are harmless: HandleReport is simply not called.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/download_installer.h"
#include "session/download_failure.h"
#include "session/funnel_events.h"
#include "session/install_records.h"
#include "utils/system.h"

namespace Utils {
class Thread;
}

// One report carried from a worker thread to the face's thread: a pipeline
// report (codes of CDownloadInstaller) or one of the session's own codes
// below. Copy it as it is; only the session reads it.
struct PipelineEvent {
  int32_t code = 0;
  double value = 0.0;
  std::wstring text;
  DownloadCause cause = DownloadCause::kNone;  // as StageReport
  std::wstring detail;                         // as StageReport
};

// The session's own codes, posted like pipeline reports.
constexpr int32_t kSessionCodeStart = 9000;          // the checks passed: start the pipeline
constexpr int32_t kSessionCodeNetworkVerdict = 9001; // value: the network check's result
// text: the "下载失败原因" reason of a failed download.
constexpr int32_t kSessionCodeDownloadDiagnosis = 9002;
constexpr int32_t kSessionCodeSizeFailure = 9003;    // value: the HTTP status of a failed size query (0: none)

// What a session takes from the installer's settings.
struct SessionOptions {
  // The settings' part of every install: the URL, the download type, the
  // digests and keys, the mirrors, the package's extra arguments, where
  // partial data waits, whether libcurl is ready. Begin adds the folder,
  // the choices, the privilege flags, the previous uninstaller and its own
  // size-failure callback.
  InstallRequest request;
  double download_scale = 0.7;  // share of the bar the download fills, 0..1
  bool check_network = false;   // check the network before the pipeline starts
  std::wstring ab_group = L"IN";  // attached to every funnel event
  // Seconds of downloading after which the progress text asks for patience.
  double long_wait_seconds = 60.0;
};

// What the user chose for one install.
struct InstallChoice {
  std::wstring folder;  // from DefaultInstallFolder, ChosenInstallFolder or previous_install_folder
  bool desktop_shortcut = true;
  bool quick_launch_shortcut = true;
};

// Why an install ended or could not begin. The face shows a message or a
// dialog for each; FailureMessage gives the user's text.
enum class FailureKind {
  kUninstallerRunning,  // a copy of an uninstaller runs (the window closes only when a previous install is present)
  kProductRunning,      // the product runs (the window closes)
  kInvalidFolder,       // cannot be created, is a file, not writable, holds '"', too long
  kLowDiskSpace,        // less than 1 GiB free for the caller
  kNetworkCheck,        // the network check before the start found no internet
  kDownload,            // the download failed for good (the window asks whether to retry)
  kUninstall,           // the previous version's uninstaller failed (5004, 5005)
  kPackageInstall,      // the package reported a failure or could not start (2004)
};

struct SessionFailure {
  FailureKind kind;
  int32_t code = 0;      // the report's value as an integer (0 for the start-up checks)
  std::wstring text;     // the report's text: the package's reason, the downloader's name, ...
  DownloadCause cause = DownloadCause::kNone;  // kDownload: why, as the downloader reported it
  // kPackageInstall and kUninstall: why the child could not start (or the
  // uninstaller could not be copied), in plain words; empty otherwise.
  std::wstring detail;
  double free_gib = 0;   // kLowDiskSpace: the free space found
  int network_result = 0;  // kNetworkCheck: Utils::CheckNetwork's result
  // kPackageInstall: the bar stood at 70 or more; the face resets it to 0
  // with ProgressText(0, false) (the session already counts from 0).
  bool reset_progress = false;
};

// The text for the user, the same in every face: "无效路径", the package's
// reason or "安装失败", and so on. For kDownload it names the cause
// (DownloadFailureMessage); the window keeps its network dialog there.
std::wstring FailureMessage(const SessionFailure& failure);

enum class SessionStage { kUninstalling, kDownloading, kDownloaded, kInstalling, kInstalled };

struct SessionProgress {
  SessionStage stage;
  int percent = 0;          // 0..100, the bar's value
  bool long_wait = false;   // more than 60 seconds on the download timer
  std::wstring text;        // ProgressText(percent, long_wait)
  // Downloading only: bytes per second measured between two reports (0 when
  // unknown yet) and the seconds left by the elapsed time (negative when unknown).
  double bytes_per_second = 0;
  double seconds_left = -1;
  double elapsed_seconds = 0;  // kDownloaded: the download's time
};

struct SessionFinish {
  std::wstring install_folder;
  std::wstring program_path;
  StartupStyle startup_style = StartupStyle::kNonStartup;
  uint32_t bring_to_front_ms = 3000;     // 0: no bring-to-front (window timer 10)
  uint32_t auto_close_ms = 4294967295u;  // 0: no auto-close (window timer 11)
};

// The face: implemented by the console of the silent mode and by the window.
class SessionFace {
 public:
  virtual ~SessionFace() = default;
  // Any thread, also two at once. Carry |event| to the face's thread and call
  // InstallSession::HandleReport(event) there, in posting order. Must not
  // call into the session directly and must not block for long.
  virtual void Post(PipelineEvent event) = 0;

  // The rest: the face's thread, from inside a session method.
  // The pipeline has started (after the checks and the network verdict):
  // the window goes to its progress page.
  virtual void OnStarted() = 0;
  virtual void OnProgress(const SessionProgress& progress) = 0;
  // The install ended or could not begin (see FailureKind). The face may ask
  // the user (the window's retry question after kDownload) and start again
  // with Begin.
  virtual void OnFailure(const SessionFailure& failure) = 0;
  // A message of the package (3009), to be shown as it is.
  virtual void OnMessage(const std::wstring& text) = 0;
  // The product is installed and every record written. When the start-up
  // style is kAutoStartup the session opens the product right after this
  // returns (after OnBeforeProductOpens).
  virtual void OnFinished(const SessionFinish& finish) = 0;
  // Right before the product program is started (the window pumps its
  // messages here, so it is painted before the product takes the screen).
  virtual void OnBeforeProductOpens() {}
};

// What the face must ask or tell at start-up, before anything else.
enum class StartupQuestion {
  kNone,            // no earlier installation: show the first page
  kProductRunning,  // an earlier installation whose product runs: tell (FailureMessage kProductRunning) and end
  kUpdateOrOpen,    // an earlier installation: "检测到计算机中已存在此软件，是否为您更新为最新版本？"
                    // answered with Begin(previous folder) or OpenPreviousProduct()
};

class InstallSession {
 public:
  InstallSession(SessionOptions options, SessionFace& face);
  ~InstallSession();
  InstallSession(const InstallSession&) = delete;
  InstallSession& operator=(const InstallSession&) = delete;

  // Reads the install records; the question the face must ask before its
  // first page.
  StartupQuestion Open();
  bool previous_install_present() const { return records_.previous_install_present(); }
  const std::wstring& previous_install_folder() const { return records_.previous_install_folder(); }
  // "打开软件": starts the earlier installation's product. False when there is none to start.
  bool OpenPreviousProduct();

  // The proposed folder (also learns the two admin flags), and the folder for
  // a text typed on the custom page.
  std::wstring DefaultInstallFolder() { return records_.DefaultInstallFolder(); }
  std::wstring ChosenInstallFolder(const std::wstring& text) { return records_.ChosenInstallFolder(text); }

  // A click of the funnel (kQuickInstallClick, kCustomInstallClick,
  // kCustomInstallNowClick, kTryNowClick) with the AB group.
  void ReportClick(FunnelEvent click);
  // WM_USER + 200: "下载器启动", at most once per session.
  void ReportDownloaderStarted();

  // Starts an install: the running-program, folder and disk checks at once,
  // returned as a failure (nothing started, nothing reported to the face);
  // std::nullopt when they passed. The network check (when on) then runs on
  // its own thread; its verdict, or the start at once without it, arrives as
  // a posted event: HandleReport then calls OnStarted or OnFailure
  // (kNetworkCheck). A Begin while one is pending or the pipeline runs is
  // ignored (std::nullopt, nothing happens).
  std::optional<SessionFailure> Begin(const InstallChoice& choice);
  // True from a passed Begin until the install succeeded or failed.
  bool busy() const { return pending_ || running_; }
  // The previous version's uninstaller that the install begun last runs
  // first; empty when the previous version stays (or there is none).
  const std::wstring& old_uninstaller() const { return old_uninstaller_; }

  // One posted event, on the face's thread.
  void HandleReport(const PipelineEvent& event);

  // "立即体验" after the finish with start-up style kUserStartup: opens the
  // product. Does nothing for the other styles.
  void OpenProductOnRequest();

  // The text of the progress label: "正在安装中:%d%%，请稍候...", or
  // "正在安装中:%d%%，请耐心等待..." after 60 seconds of downloading. A
  // window skin may give its own format in place of these (one %d).
  static std::wstring ProgressText(int percent, bool long_wait);

 private:
  void StartPipeline();
  void OnStage(const StageReport& report);
  void Fail(SessionFailure failure);
  void Progress(SessionStage stage, int percent);
  void DownloadProgress(double fraction);
  void Finish();
  void UndoCreatedFolders();

  const SessionOptions options_;
  SessionFace& face_;
  InstallRecords records_;
  std::unique_ptr<CDownloadInstaller> controller_;
  std::unique_ptr<Utils::Thread> network_check_;
  InstallRequest request_;  // of the install begun last
  std::wstring old_uninstaller_;
  std::wstring package_path_;
  // Folders that Begin created, deepest first within each install: removed
  // when the session ends, if they are empty then (a failed install leaves
  // the disk as it found it). Forgotten when an install succeeds.
  std::vector<std::wstring> created_folders_;
  bool pending_ = false;   // checks passed, waiting for the start event
  bool running_ = false;   // pipeline started, no final report yet
  bool downloader_reported_ = false;
  Utils::ElapsedTimer download_timer_;
  double pseudo_progress_ = 0.0;
  int last_percent_ = 0;
  // The download's speed, from the bytes on disk between two reports.
  uint32_t last_tick_ = 0;
  int64_t last_bytes_ = 0;
  double speed_ = 0.0;
  uint32_t bring_to_front_ms_ = 3000;
  uint32_t auto_close_ms_ = 4294967295u;
};

// The progress bar's percent: the download fills |scale| of the bar, the
// install the rest. |pseudo| is the install pseudo-progress, moved on by
// every install report (at most 0.95).
int DownloadPercent(double fraction, double scale);
int InstallPercent(double fraction, double scale, double& pseudo);
