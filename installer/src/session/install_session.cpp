#include "session/install_session.h"

#include <algorithm>

#include "download/downloader.h"
#include "pipeline/report_codes.h"
#include "session/download_failure.h"
#include "session/funnel_events.h"
#include "session/session_platform.h"
#include "utils/debug_log.h"
#include "utils/path.h"
#include "utils/text.h"
#include "utils/thread.h"

namespace {

constexpr wchar_t kProductRunningText[] = L"安装程序检测到VanteloPDF转换器\r\n正在运行，请退出程序后再安装";
constexpr double kGiB = 1073741824.0;
// The shortest span over which the download speed is measured.
constexpr uint32_t kSpeedSpanMs = 500;
constexpr int kResetFromPercent = 70;

// Text values of the protocol keep a line's trailing carriage return; a
// path or address never ends in one.
std::wstring WithoutLineEnd(std::wstring text) {
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return text;
}

// A protocol value as an unsigned 32-bit count: negative values wrap as the
// integer would, values out of range saturate (a cast of such a double is
// undefined).
uint32_t AsUnsigned32(double value) {
  if (!(value > -2147483648.0)) return 0x80000000u;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(static_cast<int64_t>(value));
}

// Whether a new file can be made in |folder| (the package is downloaded into it).
bool FolderWritable(const std::wstring& folder) {
  const std::wstring probe = Utils::JoinPath(folder, L".vantelo_write_probe");
  if (!session_platform::CreateEmptyFile(probe)) return false;
  Utils::DeleteFileAt(probe);
  return true;
}

double FreeGiB(const std::wstring& folder) {
  Utils::HardDiskManager disk;
  return disk.CheckFreeSpace(folder) ? disk.free_bytes_for_caller() / kGiB : 0.0;
}

// Removes each folder of |folders| (deepest first) that is empty; a folder
// that holds anything now stays.
void RemoveIfEmpty(const std::vector<std::wstring>& folders) {
  for (const std::wstring& folder : folders) Utils::RemoveEmptyDirectory(folder);
}

// The folders of |path| that do not exist yet, deepest first.
std::vector<std::wstring> MissingFolders(std::wstring path) {
  std::vector<std::wstring> missing;
  while (!path.empty() && !Utils::FileExists(path)) {
    missing.push_back(path);
    const std::wstring parent = Utils::FolderPart(path);
    if (parent == path) break;
    path = parent;
  }
  return missing;
}

// The "下载失败原因" reason of a failed download: the stage's code and text,
// free space and write access where the package goes, and the network. Runs
// on the download's worker: the network probe may take a while.
std::wstring DiagnoseDownloadFailure(long code, const std::wstring& text, const std::wstring& package_path,
                                     double free_gib) {
  const int network = session_platform::CheckNetwork();
  bool writable = Utils::DeleteFileAt(package_path);
  if (writable) {
    writable = session_platform::CreateEmptyFile(package_path);
    Utils::DeleteFileAt(package_path);
  }
  return Utils::FormatWide(L"1.code=%ld；2.msg=%s；3.缓存磁盘容量=%.2fG；4.缓存读写权限=%s；5.服务器连接状态code=%d", code,
                           text, free_gib, writable ? L"可读" : L"无权限", network);
}

}  // namespace

int DownloadPercent(double fraction, double scale) { return static_cast<int>(fraction * scale * 100.0); }

int InstallPercent(double fraction, double scale, double& pseudo) {
  const double p = std::min(pseudo + 0.15, 0.95);
  const double shown = std::max(p, fraction);
  pseudo = shown;
  return static_cast<int>(((1.0 - scale) * shown + scale) * 100.0);
}

std::wstring FailureMessage(const SessionFailure& failure) {
  switch (failure.kind) {
    case FailureKind::kUninstallerRunning:
    case FailureKind::kProductRunning:
    case FailureKind::kUninstall:
      return kProductRunningText;
    case FailureKind::kInvalidFolder:
      return L"无效路径";
    case FailureKind::kLowDiskSpace:
      return L"当前磁盘剩余空间低于1GB，请修改安装路径";
    case FailureKind::kNetworkCheck:
      return L"当前网络环境较差，请在网络通畅时进行安装";
    case FailureKind::kDownload:
      return DownloadFailureMessage(failure.cause);
    case FailureKind::kPackageInstall:
      return failure.text.empty() ? std::wstring(L"安装失败") : failure.text;
  }
  return {};
}

std::wstring InstallSession::ProgressText(int percent, bool long_wait) {
  return Utils::FormatWide(long_wait ? L"正在安装中:%d%%，请耐心等待..." : L"正在安装中:%d%%，请稍候...", percent);
}

InstallSession::InstallSession(SessionOptions options, SessionFace& face)
    : options_(std::move(options)), face_(face) {}

InstallSession::~InstallSession() {
  if (network_check_) network_check_->Wait();
  // Waits for a running package or uninstaller; the downloader takes its
  // partial files with it and the package is deleted.
  controller_.reset();
  // Only now are the folders of a failed install empty again.
  UndoCreatedFolders();
}

StartupQuestion InstallSession::Open() {
  records_.ReadInstallRecords();
  if (!records_.previous_install_present()) return StartupQuestion::kNone;
  if (session_platform::IsProcessRunning(kProductProgramName)) return StartupQuestion::kProductRunning;
  return StartupQuestion::kUpdateOrOpen;
}

bool InstallSession::OpenPreviousProduct() {
  if (!records_.previous_install_present()) return false;
  InstallRecords previous;
  previous.SetProgramPath(Utils::JoinPath(records_.previous_install_folder(), kProductProgramName));
  previous.SetStartupStyle(StartupStyle::kAutoStartup);
  previous.OpenProduct();
  return true;
}

void InstallSession::ReportClick(FunnelEvent click) { ReportFunnelEvent(click, options_.ab_group); }

void InstallSession::ReportDownloaderStarted() {
  if (downloader_reported_) return;
  downloader_reported_ = true;
  ReportFunnelEvent(FunnelEvent::kDownloaderStarted, options_.ab_group);
}

std::optional<SessionFailure> InstallSession::Begin(const InstallChoice& choice) {
  if (busy()) return std::nullopt;
  if (session_platform::IsProcessRunning(CDownloadInstaller::kUninstallerCopyName))
    return SessionFailure{FailureKind::kUninstallerRunning};
  if (session_platform::IsProcessRunning(kProductProgramName)) return SessionFailure{FailureKind::kProductRunning};

  // A folder holding a double quote would break the package's quoted
  // arguments; a file, or a folder we cannot write to, cannot take the package.
  // Folders made for a refused install are removed again at once.
  const std::wstring& folder = choice.folder;
  const std::vector<std::wstring> missing = MissingFolders(folder);
  if (folder.empty() || folder.find(L'"') != std::wstring::npos || !Utils::CreateDirectories(folder) ||
      !Utils::IsDirectory(folder) || !FolderWritable(folder)) {
    RemoveIfEmpty(missing);
    return SessionFailure{FailureKind::kInvalidFolder};
  }

  const double free_gib = FreeGiB(folder);
  if (free_gib < 1.0) {
    RemoveIfEmpty(missing);
    SessionFailure failure{FailureKind::kLowDiskSpace};
    failure.free_gib = free_gib;
    return failure;
  }

  created_folders_.insert(created_folders_.end(), missing.begin(), missing.end());
  records_.SetInstallFolder(folder);
  old_uninstaller_ = records_.KeepPreviousInstall(folder) ? std::wstring() : records_.previous_uninstaller();
  request_ = options_.request;
  request_.folder = folder;
  request_.old_uninstaller = old_uninstaller_;
  request_.desktop_shortcut = choice.desktop_shortcut;
  request_.quick_launch_shortcut = choice.quick_launch_shortcut;
  request_.console_user_is_admin = records_.console_user_is_admin();
  request_.process_is_admin = records_.process_is_admin();
  SessionFace* face = &face_;
  request_.on_size_failure = [face](long status) {
    face->Post({kSessionCodeSizeFailure, static_cast<double>(status), L""});
  };
  if (!controller_)
    controller_ = std::make_unique<CDownloadInstaller>([this](const StageReport& report) { OnStage(report); });
  package_path_ = CDownloadInstaller::PackagePathFor(folder);
  pending_ = true;

  if (!options_.check_network) {
    face_.Post({kSessionCodeStart, 0.0, L""});
    return std::nullopt;
  }
  if (network_check_) network_check_->Wait();
  network_check_ = std::make_unique<Utils::Thread>(nullptr, L"ABDEF", [face](void*) -> uint32_t {
    face->Post({kSessionCodeNetworkVerdict, static_cast<double>(session_platform::CheckNetwork()), L""});
    return 0;
  });
  if (!network_check_->Resume()) {
    // No worker, no verdict: start without it rather than hang.
    network_check_.reset();
    face_.Post({kSessionCodeStart, 0.0, L""});
  }
  return std::nullopt;
}

// On a stage's worker thread: only copies the report for the face, and for
// a failed download first measures what the "下载失败原因" event tells.
void InstallSession::OnStage(const StageReport& report) {
  const std::wstring words = report.text ? report.text : L"";
  if (report.code == DL_CODE_FAIL) {
    // Measured before the controller deletes the package, while a full disk
    // is still full.
    const std::wstring package_path = controller_->package_path();
    const double free_gib = FreeGiB(Utils::FolderPart(package_path));
    face_.Post({kSessionCodeDownloadDiagnosis, free_gib,
                DiagnoseDownloadFailure(static_cast<long>(report.value), words, package_path, free_gib)});
  }
  face_.Post({report.code, report.value, words, report.cause, report.detail ? report.detail : L""});
}

void InstallSession::StartPipeline() {
  pending_ = false;
  running_ = true;
  ReportFunnelEvent(FunnelEvent::kInstallingView, options_.ab_group);
  face_.OnStarted();
  controller_->Start(request_);
}

void InstallSession::Fail(SessionFailure failure) {
  pending_ = false;
  running_ = false;
  face_.OnFailure(failure);
}

void InstallSession::UndoCreatedFolders() {
  RemoveIfEmpty(created_folders_);
  created_folders_.clear();
}

void InstallSession::Progress(SessionStage stage, int percent) {
  SessionProgress progress;
  progress.stage = stage;
  progress.percent = std::clamp(percent, 0, 100);
  progress.long_wait = download_timer_.started() && download_timer_.Seconds() > options_.long_wait_seconds;
  progress.text = ProgressText(progress.percent, progress.long_wait);
  if (stage == SessionStage::kDownloading) progress.bytes_per_second = speed_;
  if (stage == SessionStage::kDownloaded) progress.elapsed_seconds = download_timer_.Seconds();
  last_percent_ = progress.percent;
  face_.OnProgress(progress);
}

void InstallSession::DownloadProgress(double fraction) {
  const uint32_t now = Utils::TickCount();
  const int64_t bytes = controller_ ? controller_->downloaded_bytes() : 0;
  // The speed over half a second or more: reports may come moments apart,
  // with no new bytes between them, and a speed of nothing would then hide
  // a download that runs well. Until the first half second is over, what
  // came so far gives a first figure.
  const uint32_t span = now - last_tick_;
  if (span >= kSpeedSpanMs) {
    if (bytes >= last_bytes_) speed_ = (bytes - last_bytes_) * 1000.0 / span;
    last_tick_ = now;
    last_bytes_ = bytes;
  } else if (speed_ <= 0.0 && span > 0 && bytes > last_bytes_) {
    speed_ = (bytes - last_bytes_) * 1000.0 / span;
  }

  SessionProgress progress;
  progress.stage = SessionStage::kDownloading;
  progress.percent = std::clamp(DownloadPercent(fraction, options_.download_scale), 0, 100);
  progress.long_wait = download_timer_.Seconds() > options_.long_wait_seconds;
  progress.text = ProgressText(progress.percent, progress.long_wait);
  progress.bytes_per_second = speed_;
  const double elapsed = download_timer_.Seconds();
  // Without a speed (nothing arrived for a while) there is no honest estimate.
  if (fraction > 0.0 && fraction < 1.0 && elapsed > 0 && speed_ > 0.0) progress.seconds_left = elapsed * (1.0 - fraction) / fraction;
  last_percent_ = progress.percent;
  face_.OnProgress(progress);
}

void InstallSession::Finish() {
  running_ = false;
  created_folders_.clear();
  ReportFunnelEvent(FunnelEvent::kInstalled, options_.ab_group);
  Progress(SessionStage::kInstalled, 100);
  records_.WriteInstallRecords();
  SessionFinish finish;
  finish.install_folder = records_.install_folder();
  finish.program_path = records_.program_path();
  finish.startup_style = records_.startup_style();
  finish.bring_to_front_ms = bring_to_front_ms_;
  finish.auto_close_ms = auto_close_ms_;
  face_.OnFinished(finish);
  if (finish.startup_style == StartupStyle::kAutoStartup)
    records_.OpenProduct([this] { face_.OnBeforeProductOpens(); });
}

void InstallSession::OpenProductOnRequest() {
  if (records_.startup_style() == StartupStyle::kUserStartup)
    records_.OpenProduct([this] { face_.OnBeforeProductOpens(); });
}

void InstallSession::HandleReport(const PipelineEvent& event) {
  const std::wstring& ab = options_.ab_group;
  const std::wstring code_and_text =
      Utils::FormatWide(L":1.code=%ld；2.msg=%s", static_cast<long>(event.value), event.text);
  switch (event.code) {
    case kSessionCodeStart:
      if (pending_) StartPipeline();
      return;
    case kSessionCodeNetworkVerdict: {
      if (!pending_) return;
      const int result = static_cast<int>(event.value);
      if ((result >> 16) != 0) {
        SessionFailure failure{FailureKind::kNetworkCheck};
        failure.network_result = result;
        Fail(failure);
        return;
      }
      StartPipeline();
      return;
    }
    case kSessionCodeSizeFailure:
      ReportFunnelEvent(FunnelEvent::kDownloadFailureReason, ab, 0,
                        Utils::FormatWide(L"1.获取文件大小的状态码为=%ld；", static_cast<long>(event.value)));
      return;
    case kSessionCodeDownloadDiagnosis:
      ReportFunnelEvent(FunnelEvent::kDownloadFailureReason, ab, 0, event.text);
      return;
    case DL_CODE_START:
      ReportDownloaderStarted();
      download_timer_.Start();
      // A resumed download counts its speed from the bytes already there.
      last_tick_ = Utils::TickCount();
      last_bytes_ = controller_ ? controller_->downloaded_bytes() : 0;
      speed_ = 0.0;
      ReportFunnelEvent(FunnelEvent::kDownloadStarted, ab);
      Progress(SessionStage::kDownloading, last_percent_);
      return;
    case DL_CODE_PROGRESS:
      DownloadProgress(event.value);
      return;
    case DL_CODE_SUCCESS:
      ReportFunnelEvent(FunnelEvent::kDownloadFinished, ab, download_timer_.Seconds());
      Progress(SessionStage::kDownloaded, DownloadPercent(1.0, options_.download_scale));
      return;
    case DL_CODE_REASON:
      ReportFunnelEvent(FunnelEvent::kDownloadFailureReason, ab, 0, code_and_text);
      return;
    case DL_CODE_FAIL: {
      SessionFailure failure{FailureKind::kDownload};
      failure.code = static_cast<int32_t>(event.value);
      failure.text = event.text;
      failure.cause = event.cause;
      DEBUG_LOG(L"download failed: %s", DownloadCauseText(failure.cause));
      Fail(failure);
      return;
    }
    case IST_CODE_START:
      records_.WriteIniRecords();
      Progress(SessionStage::kInstalling, last_percent_);
      return;
    case IST_CODE_PROGRESS:
      Progress(SessionStage::kInstalling, InstallPercent(event.value, options_.download_scale, pseudo_progress_));
      return;
    case IST_CODE_SUCCESS:
      Finish();
      return;
    case IST_CODE_FAIL: {
      ReportFunnelEvent(FunnelEvent::kInstallFailureReason, ab, 0, code_and_text);
      SessionFailure failure{FailureKind::kPackageInstall};
      failure.code = static_cast<int32_t>(event.value);
      failure.text = event.text;
      failure.detail = event.detail;
      if (last_percent_ >= kResetFromPercent) {
        failure.reset_progress = true;
        last_percent_ = 0;
      }
      Fail(failure);
      return;
    }
    case IST_INFO_INSTALL_PATH:
      records_.SetInstallFolder(WithoutLineEnd(event.text));
      return;
    case IST_INFO_EXE_PATH:
      records_.SetProgramPath(WithoutLineEnd(event.text));
      return;
    case IST_INFO_UNINSTALL_EP:
      records_.SetUninstallerRecordPath(WithoutLineEnd(event.text));
      return;
    case IST_INFO_START_URL:
      records_.SetStartUrl(WithoutLineEnd(event.text));
      return;
    case IST_INFO_STARTUP_STYLE:
      records_.SetStartupStyle(static_cast<StartupStyle>(static_cast<int32_t>(event.value)));
      return;
    case IST_INFO_TOP_SHOW_DETENTION:
      bring_to_front_ms_ = AsUnsigned32(event.value);
      return;
    case IST_INFO_FINISH_CLOSE_DETENTION:
      auto_close_ms_ = AsUnsigned32(event.value);
      return;
    case IST_INFO_MESSAGE:
      face_.OnMessage(event.text);
      return;
    case UNIST_CODE_PROGRESS:
      Progress(SessionStage::kUninstalling, last_percent_);
      return;
    case UNIST_CODE_FAIL:
    case UNIST_CODE_ERROR: {
      SessionFailure failure{FailureKind::kUninstall};
      failure.code = static_cast<int32_t>(event.value);
      failure.text = event.text;
      failure.detail = event.detail;
      Fail(failure);
      return;
    }
    default:
      return;
  }
}
