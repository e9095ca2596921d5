#include "ui/main_wnd.h"

#include <algorithm>
#include <cstdio>

#include "app/silent_install.h"
#include "app/silent_platform.h"
#include "download/downloader.h"
#include "event_reporting.h"
#include "pipeline/download_installer.h"
#include "pipeline/report_codes.h"
#include "app/records_platform.h"
#include "skin/markup_builder.h"
#include "skin/sequence_controls.h"
#include "skin/skin_archive.h"
#include "skinui/container.h"
#include "skinui/controls.h"
#include "ui/folder_browser.h"
#include "ui/message_box_wnd.h"
#include "utils/debug_log.h"
#include "utils/path.h"
#include "utils/pump_messages.h"
#include "utils/text.h"
#include "utils/thread.h"

using namespace skinui;

namespace {

constexpr wchar_t kProductName[] = L"VanteloPDF转换器";
constexpr wchar_t kTipCaption[] = L"温馨提示";
constexpr wchar_t kProductRunningText[] = L"安装程序检测到VanteloPDF转换器\r\n正在运行，请退出程序后再安装";
constexpr wchar_t kUninstallerCopyName[] = L"VanteloPDFconverter_un_asa.exe";
constexpr wchar_t kInvalidPathText[] = L"无效路径";
constexpr wchar_t kLowDiskText[] = L"当前磁盘剩余空间低于1GB，请修改安装路径";
constexpr wchar_t kPoorNetworkText[] = L"当前网络环境较差，请在网络通畅时进行安装";
constexpr wchar_t kFolderBrowserTitle[] = L"选择一个文件夹";
constexpr wchar_t kMessageBox1[] = L"MessageBox1Wnd.xml";
constexpr wchar_t kMessageBox2[] = L"MessageBox2Wnd.xml";
constexpr wchar_t kInstalledPathTip[] = L"InstalledPathTipWnd.xml";
constexpr wchar_t kNetworkTip[] = L"NetworkTipWnd.xml";
constexpr wchar_t kExitTip[] = L"ExitTipWnd.xml";

constexpr uint32_t kBringToFrontTimer = 10;
constexpr uint32_t kAutoCloseTimer = 11;
constexpr uint32_t kCarouselTimer = 4396;
constexpr uint32_t kCarouselInterval = 10000;
// The progress text and bar change at most ten times a second.
constexpr uint32_t kProgressTimer = 4397;
constexpr uint32_t kProgressInterval = 100;
// The system caps a window timer at this many milliseconds (24.8 days).
constexpr uint32_t kLongestTimer = 2147483647u;
// Asks the start-up question once the window shows.
constexpr uint32_t kWmStartupQuestion = kWmUser + 201;
constexpr double kGiB = 1073741824.0;
constexpr size_t kProgressTextCap = 250;

template <typename T>
T* As(CControlUI* control, const wchar_t* interface_name) {
  return control ? static_cast<T*>(control->GetInterface(interface_name)) : nullptr;
}

void StartSequence(CControlUI* control) {
  if (auto* label = As<CSequenceLabelUI>(control, L"SequenceLabel")) label->Start();
}

std::wstring WithoutLineEnd(std::wstring text) {
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return text;
}

}  // namespace

CMainWnd::CMainWnd(MainWndOptions options)
    : CSkinFrame(SkinWindowInfo{4, 147, L"", L"MainWnd.xml", L"MainWnd"}), options_(std::move(options)) {}

CMainWnd::~CMainWnd() {
  // A network check still running hands its result to a window that is
  // going: wait for it first, then for the pipeline's stages.
  network_check_.reset();
  controller_.reset();
}

CControlUI* CMainWnd::CreateSkinControl(const std::wstring& element_name) {
  if (Utils::EqualsIgnoreCase(element_name, L"SequenceButton")) return new CSequenceButtonUI;
  if (Utils::EqualsIgnoreCase(element_name, L"SequenceLabel")) return new CSequenceLabelUI;
  return nullptr;
}

// ---- Set-up -----------------------------------------------------------------

void CMainWnd::OnSkinLoaded() {
  CSkinFrame::OnSkinLoaded();
  SetStyle((GetStyle() & 0xFF3EFFFF) | 0x06000000);
  SetExStyle(GetExStyle() & ~kWsExTopmost);
  SetUpControls();
  CenterWindow();
  // The question about an earlier install waits until the window shows, so
  // the dialog has a visible owner to sit on.
  if (records_.previous_install_present()) PostMessage(GetHWND(), kWmStartupQuestion, 0, 0);
}

void CMainWnd::SetUpControls() {
  LookUpControls();
  for (const wchar_t* name : {L"softNameLbl", L"bTitleLbl1", L"bTitleLbl2", L"bTitleLbl3"}) {
    if (auto* label = As<CLabelUI>(FindControl(name), L"Label")) {
      label->SetFixedWidth(label->MeasureTextWidth(kProductName));
      label->SetText(kProductName);
    }
  }
  controller_ = std::make_unique<CDownloadInstaller>(
      [this](int32_t code, double value, const wchar_t* text) { PostReport(code, value, text); }, L"", L"", L"",
      true, true, true);
  records_.ReadInstallRecords();
  const std::wstring folder = records_.DefaultInstallFolder();
  if (install_dir_edit_) install_dir_edit_->SetText(folder);
  DEBUG_LOG(L"CMainWnd::OnSkinLoaded: proposed folder %s, earlier install %s", folder,
            records_.previous_install_folder());
}

void CMainWnd::LookUpControls() {
  win_ctn_ = FindControl(L"winCtn");
  title_tab_ = As<CTabLayoutUI>(FindControl(L"titleTabLt"), L"TabLayout");
  main_tab_ = As<CTabLayoutUI>(FindControl(L"mainTabLt"), L"TabLayout");
  back_btn_ = FindControl(L"backBtn");
  title_grp_ = FindControl(L"titleGrpCtn");
  default_install_btn_ = FindControl(L"defaultInstallBtn");
  tip_lbl_ = FindControl(L"tipLbl");
  treaty_cb_ = As<COptionUI>(FindControl(L"treatyCb"), L"Option");
  treaty_btn_ = As<COptionUI>(FindControl(L"treatyBtn"), L"Option");
  custome_btn_ = FindControl(L"customeBtn");
  install_dir_edit_ = FindControl(L"installDirEdit");
  ch_dir_btn_ = FindControl(L"chDirBtn");
  create_ds_cb_ = As<COptionUI>(FindControl(L"createDSCb"), L"Option");
  create_qs_cb_ = As<COptionUI>(FindControl(L"createQSCb"), L"Option");
  custome_install_btn_ = FindControl(L"customeInstallBtn");
  progress_an_lb_ = FindControl(L"progressAnLb");
  progress_lb_ = As<CLabelUI>(FindControl(L"progressLb"), L"Label");
  install_prg_ = As<CProgressUI>(FindControl(L"installPrg"), L"Progress");
  open_produce_btn_ = FindControl(L"openProduceBtn");
  ab_left_btn_ = FindControl(L"ableftBtn");
  ab_right_btn_ = FindControl(L"abrightBtn");
  finished_lbl_ = FindControl(L"finishedLbl");
  soft_name_lbl_ = As<CLabelUI>(FindControl(L"softNameLbl"), L"Label");
  install_logo_ = FindControl(L"installLogo");
}

bool CMainWnd::LoadSkinHeadless() {
  headless_ = true;
  if (!SkinPackage::Open()) return false;
  manager_.SetFileReader(SkinPackage::ReadSkinFile);
  std::vector<uint8_t> xml;
  std::wstring error;
  if (!SkinPackage::LoadSkinFile(info().skin_file, xml, error)) return false;
  CControlUI* root = CMarkupBuilder::Build(xml, manager_, this, &error);
  if (root == nullptr) return false;
  manager_.AttachDialog(root);
  manager_.AddNotifier(this);
  manager_.SetClientSize(manager_.GetInitSize());
  SetUpControls();
  return true;
}

void CMainWnd::AskAboutEarlierInstall() {
  if (silent_platform::IsProcessRunning(kProductProgramName)) {
    Dialog(kMessageBox1, kProductRunningText, kTipCaption);
    Close(1);
    return;
  }
  switch (Dialog(kInstalledPathTip)) {
    case kTipCancel: {  // "打开软件"
      const std::wstring folder = records_.previous_install_folder();
      records_platform::ShellOpen(Utils::JoinPath(folder, kProductProgramName), records_platform::Show::kNormal);
      Close(1);
      break;
    }
    case kTipOk:  // "安装最新版本"
      BeginInstall(records_.previous_install_folder(), true, true);
      break;
    default:
      Close(1);
      break;
  }
}

// ---- Helpers ------------------------------------------------------------------

int32_t CMainWnd::Dialog(const std::wstring& skin, const wchar_t* text, const wchar_t* caption) {
  if (dialog_hook_) return dialog_hook_(skin, text, caption);
  return ShowTipDialog(skin, GetHWND(), text, caption);
}

int CMainWnd::current_page() const { return main_tab_ ? main_tab_->GetCurSel() : -1; }

uint32_t CMainWnd::RootTimer(uint32_t id) const { return manager_.TimerInterval(manager_.GetRoot(), id); }

void CMainWnd::SelectPage(int page) {
  if (main_tab_) main_tab_->SelectItem(page, true);
}

bool CMainWnd::Selected(COptionUI* box, bool if_missing) const { return box ? box->IsSelected() : if_missing; }

std::wstring CMainWnd::EditFolderText() const {
  return install_dir_edit_ ? install_dir_edit_->GetText() : std::wstring();
}

// ---- Notifications ------------------------------------------------------------

void CMainWnd::OnNotify(SkinNotify& msg) {
  if (msg.type == L"tabselect") {
    DressPage();
  } else if (msg.type == L"selectchanged") {
    OnSelectChanged(msg.sender);
  } else if (msg.type == L"timer") {
    OnTimer(msg);
  } else if (msg.type == L"install") {
    OnInstallDecision(msg.wParam);
  } else if (msg.type == L"checknet") {
    OnNetworkVerdict(static_cast<int>(msg.wParam));
  }
  CSkinFrame::OnNotify(msg);
}

void CMainWnd::DressPage() {
  const int page = current_page();
  DEBUG_LOG(L"CMainWnd::DressPage: page %d", page);
  const wchar_t* background = L"res\\mainWnd\\bg1.png";
  switch (page) {
    case 0:
    case 1:
      background = page == 0 ? L"res\\mainWnd\\bg1.png" : L"res\\mainWnd\\bg2.png";
      if (win_ctn_) manager_.KillTimer(win_ctn_, kCarouselTimer);
      if (title_tab_) title_tab_->SelectItem(1, true);
      break;
    case 2:
      background = L"res\\mainWnd\\bg3.png";
      StartSequence(progress_an_lb_);
      break;
    case 3:
      background = L"res\\mainWnd\\bg4.png";
      if (title_tab_) title_tab_->SelectItem(2, true);
      if (progress_an_lb_) manager_.KillTimer(progress_an_lb_, kSequenceTimerId);
      StartSequence(finished_lbl_);
      break;
    default:
      if (title_tab_) title_tab_->SelectItem(0, true);
      break;
  }
  if (title_grp_) title_grp_->SetVisible(page != 2);
  if (install_logo_) install_logo_->SetVisible(page == 2);
  if (back_btn_) back_btn_->SetVisible(page == 1);
  if (win_ctn_) {
    win_ctn_->SetBkImage(background);
    win_ctn_->Invalidate();
  }
}

void CMainWnd::OnSelectChanged(CControlUI* sender) {
  if (sender == nullptr) return;
  if (sender == treaty_cb_) {
    const bool accepted = treaty_cb_->IsSelected();
    if (treaty_btn_) treaty_btn_->Selected(accepted);
    if (custome_btn_) custome_btn_->SetEnabled(accepted);
    if (accepted && tip_lbl_) tip_lbl_->SetVisible(false);
  } else if (sender == treaty_btn_) {
    // The agreement link never toggles on its own.
    treaty_btn_->Selected(Selected(treaty_cb_, true));
  }
}

void CMainWnd::OnControlClick(SkinNotify& msg) {
  CControlUI* sender = msg.sender;
  if (sender == nullptr) return;
  const std::wstring& name = sender->GetName();
  if (sender == default_install_btn_) {
    ReportClickEvent(L"立即安装", {{L"AB", ab_group_}});
    if (Selected(treaty_cb_, true)) {
      BeginInstall(records_.DefaultInstallFolder(), true, true);
    } else if (tip_lbl_) {
      tip_lbl_->SetVisible(true);
    }
  } else if (sender == custome_btn_) {
    ReportClickEvent(L"自定义安装", {{L"AB", ab_group_}});
    SelectPage(1);
    if (custome_install_btn_) custome_install_btn_->SetFocus();
  } else if (sender == custome_install_btn_) {
    ReportClickEvent(L"自定义安装_立即安装", {{L"AB", ab_group_}});
    BeginInstall(records_.ChosenInstallFolder(EditFolderText()), Selected(create_ds_cb_, true),
                 Selected(create_qs_cb_, true));
  } else if (sender == ch_dir_btn_) {
    ChooseFolder();
  } else if (sender == back_btn_) {
    SelectPage(0);
  } else if (sender == treaty_btn_) {
    OpenAgreement();
  } else if (sender == open_produce_btn_) {
    ReportClickEvent(L"立即体验", {{L"AB", ab_group_}});
    if (records_.startup_style() == StartupStyle::kUserStartup)
      records_.OpenProduct([this] { Utils::PumpMessages(GetHWND()); });
    Close(1);
  } else if (sender == ab_left_btn_ || sender == ab_right_btn_) {
    StepCarousel(sender == ab_left_btn_ ? -1 : 1);
    RestartCarouselTimer();
  } else if (name == L"closebtn") {
    OnCloseButton();
  } else {
    CSkinFrame::OnControlClick(msg);
  }
}

void CMainWnd::OnCloseButton() {
  if (current_page() == 3) {
    Close(1);
    return;
  }
  if (Dialog(kExitTip) == kTipOk) Close(1);
}

void CMainWnd::ChooseFolder() {
  std::optional<std::wstring> folder = BrowseForFolder(GetHWND(), kFolderBrowserTitle, EditFolderText());
  if (folder && !folder->empty() && install_dir_edit_) install_dir_edit_->SetText(*folder);
}

void CMainWnd::OpenAgreement() {
  if (options_.agreement.empty()) {
    DEBUG_LOG(L"CMainWnd::OpenAgreement: no agreement is configured");
    return;
  }
  records_platform::ShellOpen(options_.agreement, records_platform::Show::kMaximised);
}

void CMainWnd::StepCarousel(int step) {
  carousel_ += step;
  static const wchar_t* const kFrames[] = {L"res\\mainWnd\\ab1.png", L"res\\mainWnd\\ab2.png",
                                           L"res\\mainWnd\\ab3.png", L"res\\mainWnd\\bg3.png"};
  const int frame = carousel_ % 4;
  if (frame < 0 || win_ctn_ == nullptr) return;
  win_ctn_->SetBkImage(kFrames[frame]);
  win_ctn_->Invalidate();
}

void CMainWnd::RestartCarouselTimer() {
  if (win_ctn_ == nullptr) return;
  manager_.KillTimer(win_ctn_, kCarouselTimer);
  manager_.SetTimer(win_ctn_, kCarouselTimer, kCarouselInterval);
}

void CMainWnd::OnTimer(SkinNotify& msg) {
  const uint32_t id = static_cast<uint32_t>(msg.wParam);
  CControlUI* root = manager_.GetRoot();
  if (msg.sender == root && id == kBringToFrontTimer) {
    SetForeground();
    manager_.KillTimer(root, kBringToFrontTimer);
  } else if (msg.sender == root && id == kAutoCloseTimer) {
    manager_.KillTimer(root, kAutoCloseTimer);
    Close(1);
  } else if (msg.sender == root && id == kProgressTimer) {
    if (pending_percent_ < 0) {
      manager_.KillTimer(root, kProgressTimer);
      progress_timer_running_ = false;
    } else {
      ApplyProgress();
    }
  } else if (msg.sender == win_ctn_ && id == kCarouselTimer) {
    StepCarousel(1);
  }
}

// ---- Window messages ----------------------------------------------------------

intptr_t CMainWnd::HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == kWmClose && current_page() == 2) {
    DEBUG_LOG(L"CMainWnd: closing is refused while installing");
    return 0;
  }
  if (message == kWmDownloaderStart) {
    if (!downloader_start_reported_) {
      downloader_start_reported_ = true;
      ReportTaskEvent(L"下载器启动", 0, L"", {{L"AB", ab_group_}});
    }
    return 0;
  }
  return CSkinFrame::HandleWindowMessage(message, wParam, lParam);
}

intptr_t CMainWnd::HandleAppMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) {
  if (message == kWmPipelineEvent) {
    handled = true;
    std::unique_ptr<PipelineEvent> event(reinterpret_cast<PipelineEvent*>(lParam));
    if (event) HandleReport(*event);
    return 0;
  }
  if (message == kWmStartupQuestion) {
    handled = true;
    AskAboutEarlierInstall();
    return 0;
  }
  return 0;
}

void CMainWnd::PostReport(int32_t code, double value, const wchar_t* text) {
  auto event = std::make_unique<PipelineEvent>();
  event->code = code;
  event->value = value;
  event->text = text ? text : L"";
  if (PostMessage(GetHWND(), kWmPipelineEvent, 0, reinterpret_cast<intptr_t>(event.get()))) event.release();
}

// ---- Starting an installation ---------------------------------------------------

bool CMainWnd::BeginInstall(const std::wstring& folder, bool desktop, bool quick_launch) {
  // A second request while the first waits for its verdict is dropped.
  if (install_pending_) {
    DEBUG_LOG(L"CMainWnd::BeginInstall: an install start is already pending");
    return false;
  }
  DEBUG_LOG(L"CMainWnd::BeginInstall: %s desktop=%d quicklaunch=%d", folder, desktop, quick_launch);
  if (silent_platform::IsProcessRunning(kUninstallerCopyName)) {
    Dialog(kMessageBox1, kProductRunningText, kTipCaption);
    if (records_.previous_install_present()) Close(1);
    return false;
  }
  if (silent_platform::IsProcessRunning(kProductProgramName)) {
    Dialog(kMessageBox1, kProductRunningText, kTipCaption);
    Close(1);
    return false;
  }
  if (custome_install_btn_) custome_install_btn_->SetEnabled(false);
  // A double quote would break the package's quoted arguments, and a file of
  // that name cannot hold the product.
  if (folder.empty() || folder.find(L'"') != std::wstring::npos || !Utils::CreateDirectories(folder) ||
      !Utils::IsDirectory(folder)) {
    Dialog(kMessageBox2, kInvalidPathText, kTipCaption);
    manager_.SendNotify(manager_.GetRoot(), L"install", 0);
    return false;
  }
  Utils::HardDiskManager disk;
  const double free_gib = disk.CheckFreeSpace(folder) ? disk.free_bytes_for_caller() / kGiB : 0.0;
  if (free_gib < 1.0) {
    Dialog(kMessageBox2, kLowDiskText, kTipCaption);
    manager_.SendNotify(manager_.GetRoot(), L"install", 0);
    return false;
  }
  records_.SetInstallFolder(folder);
  const std::wstring old_uninstaller =
      records_.KeepPreviousInstall(folder) ? std::wstring() : records_.previous_uninstaller();
  controller_->Configure(options_.download_url, old_uninstaller, folder, desktop, quick_launch,
                         records_.console_user_is_admin(), records_.process_is_admin());
  install_pending_ = true;
  if (options_.check_network) {
    network_check_.reset();  // waits for an earlier check
    network_check_ = std::make_unique<Utils::Thread>(nullptr, L"ABDEF", [this](void*) -> uint32_t {
      const int result = silent_platform::CheckNetwork();
      manager_.SendNotify(manager_.GetRoot(), L"checknet", static_cast<uintptr_t>(result), 0, true);
      return 0;
    });
    network_check_->Resume();
  } else {
    manager_.SendNotify(manager_.GetRoot(), L"install", 1, 0, true);
  }
  return true;
}

void CMainWnd::OnNetworkVerdict(int result) {
  if ((static_cast<uint32_t>(result) >> 16) != 0) {
    Dialog(kMessageBox2, kPoorNetworkText, kTipCaption);
    manager_.SendNotify(manager_.GetRoot(), L"install", 0);
  } else {
    manager_.SendNotify(manager_.GetRoot(), L"install", 1);
  }
}

void CMainWnd::OnInstallDecision(uintptr_t go) {
  install_pending_ = false;
  if (go != 0) {
    if (ab_left_btn_ && win_ctn_) manager_.SetTimer(win_ctn_, kCarouselTimer, kCarouselInterval);
    saved_page_ = std::max(current_page(), 0);
    SelectPage(2);
    ReportViewEvent({{L"AB", ab_group_}});
    controller_->Start();
  }
  if (custome_install_btn_) custome_install_btn_->SetEnabled(true);
}

// ---- Reports ------------------------------------------------------------------

void CMainWnd::HandleReport(const PipelineEvent& event) {
  const double scale = options_.download_scale;
  switch (event.code) {
    case DL_CODE_START:
      OnDownloadStart();
      break;
    case DL_CODE_PROGRESS:
      ShowPercent(DownloadPercent(event.value, scale));
      break;
    case DL_CODE_SUCCESS:
      ReportTaskEvent(L"大包下载完毕", download_timer_.Seconds(), L"", {{L"AB", ab_group_}});
      break;
    case DL_CODE_FAIL:
      OnDownloadFailed(event);
      break;
    case DL_CODE_REASON:
      ReportTaskEvent(L"下载失败原因", 0,
                      Utils::FormatWide(L":1.code=%ld；2.msg=%s", static_cast<long>(event.value), event.text),
                      {{L"AB", ab_group_}});
      break;
    case IST_CODE_START:
      records_.WriteIniRecords();
      break;
    case IST_CODE_PROGRESS:
      ShowPercent(InstallPercent(event.value, scale, pseudo_progress_));
      break;
    case IST_CODE_SUCCESS:
      OnFinished();
      break;
    case IST_CODE_FAIL:
      OnInstallFailed(event);
      break;
    case IST_INFO_INSTALL_PATH:
      records_.SetInstallFolder(WithoutLineEnd(event.text));
      break;
    case IST_INFO_EXE_PATH:
      records_.SetProgramPath(WithoutLineEnd(event.text));
      break;
    case IST_INFO_UNINSTALL_EP:
      records_.SetUninstallerRecordPath(WithoutLineEnd(event.text));
      break;
    case IST_INFO_START_URL:
      records_.SetStartUrl(WithoutLineEnd(event.text));
      break;
    case IST_INFO_STARTUP_STYLE:
      records_.SetStartupStyle(static_cast<StartupStyle>(static_cast<int32_t>(event.value)));
      break;
    case IST_INFO_TOP_SHOW_DETENTION:
      bring_to_front_delay_ = static_cast<uint32_t>(static_cast<int64_t>(event.value));
      break;
    case IST_INFO_FINISH_CLOSE_DETENTION:
      auto_close_delay_ = static_cast<uint32_t>(static_cast<int64_t>(event.value));
      break;
    case IST_INFO_MESSAGE:
      Dialog(kMessageBox1, event.text.c_str(), L"消息");
      break;
    case UNIST_CODE_FAIL:
    case UNIST_CODE_ERROR:
      OnUninstallFailed();
      break;
    default:
      break;
  }
}

void CMainWnd::OnDownloadStart() {
  if (!downloader_start_reported_) {
    downloader_start_reported_ = true;
    ab_group_ = options_.ab_group;
    ReportTaskEvent(L"下载器启动", 0, L"", {{L"AB", ab_group_}});
  }
  download_timer_.Start();
  ReportTaskEvent(L"开始下载大包", 0, L"", {{L"AB", ab_group_}});
}

void CMainWnd::ShowPercent(int percent) {
  pending_percent_ = percent;
  if (headless_) {
    ApplyProgress();
    return;
  }
  if (progress_timer_running_) return;
  // The first value shows at once; later ones within the tenth of a second
  // wait for the timer, which shows the latest.
  ApplyProgress();
  if (manager_.GetRoot()) {
    manager_.KillTimer(manager_.GetRoot(), kProgressTimer);
    manager_.SetTimer(manager_.GetRoot(), kProgressTimer, kProgressInterval);
    progress_timer_running_ = true;
  }
}

void CMainWnd::ApplyProgress() {
  if (pending_percent_ < 0) return;
  const int percent = pending_percent_;
  pending_percent_ = -1;
  std::wstring format = progress_lb_ ? progress_lb_->GetUserData() : std::wstring();
  if (format.empty()) {
    format = download_timer_.Seconds() > 60.0f ? L"正在安装中:%d%%，请耐心等待..." : L"正在安装中:%d%%，请稍候...";
  }
  std::wstring text = Utils::FormatWide(format.c_str(), percent);
  if (text.size() > kProgressTextCap) text.resize(kProgressTextCap);
  if (progress_lb_) progress_lb_->SetText(text);
  if (install_prg_) install_prg_->SetValue(percent);
}

void CMainWnd::OnDownloadFailed(const PipelineEvent& event) {
  ReportTaskEvent(L"下载失败原因", 0, DownloadFailureReason(event), {{L"AB", ab_group_}});
  const int32_t answer = Dialog(kNetworkTip);
  if (answer == kTipCancel && records_.previous_install_present()) Close(1);
  if (answer == kTipOk) RetryInstall();
  SelectPage(saved_page_);
}

void CMainWnd::RetryInstall() {
  if (saved_page_ == 0) {
    BeginInstall(records_.DefaultInstallFolder(), true, true);
  } else if (saved_page_ == 1) {
    BeginInstall(records_.ChosenInstallFolder(EditFolderText()), Selected(create_ds_cb_, true),
                 Selected(create_qs_cb_, true));
  }
}

std::wstring CMainWnd::DownloadFailureReason(const PipelineEvent& event) {
  const std::wstring package = controller_->package_path();
  const int network = silent_platform::CheckNetwork();
  Utils::HardDiskManager disk;
  const double free_gib = disk.CheckFreeSpace(Utils::FolderPart(package)) ? disk.free_bytes_for_caller() / kGiB : 0.0;
  bool writable = Utils::DeleteFileAt(package);
  if (writable) {
    std::FILE* file = std::fopen(Utils::NarrowPath(package).c_str(), "w+b");
    writable = file != nullptr;
    if (file) std::fclose(file);
    Utils::DeleteFileAt(package);
  }
  return Utils::FormatWide(L"1.code=%ld；2.msg=%s；3.缓存磁盘容量=%.2fG；4.缓存读写权限=%s；5.服务器连接状态code=%d",
                           static_cast<long>(event.value), event.text, free_gib, writable ? L"可读" : L"无权限",
                           network);
}

void CMainWnd::OnInstallFailed(const PipelineEvent& event) {
  ReportTaskEvent(L"安装失败原因", 0,
                  Utils::FormatWide(L":1.code=%ld；2.msg=%s", static_cast<long>(event.value), event.text),
                  {{L"AB", ab_group_}});
  Dialog(kMessageBox2, event.text.empty() ? L"安装失败" : event.text.c_str(), kTipCaption);
  // A value still waiting for the progress timer belongs to the failed run.
  pending_percent_ = -1;
  if (install_prg_ && install_prg_->GetValue() >= 70) {
    if (progress_lb_) progress_lb_->SetText(L"正在安装中:0%，请稍候...");
    install_prg_->SetValue(0);
  }
  SelectPage(0);
}

void CMainWnd::OnUninstallFailed() {
  Dialog(kMessageBox1, kProductRunningText, kTipCaption);
  SelectPage(saved_page_);
  if (records_.previous_install_present()) Close(1);
}

void CMainWnd::OnFinished() {
  ReportTaskEvent(L"安装成功", 0, L"", {{L"AB", ab_group_}});
  pending_percent_ = -1;
  if (install_prg_) {
    install_prg_->SetValue(100);
    const std::wstring image = Utils::JoinPath(
        Utils::JoinPath(Utils::JoinPath(Utils::FolderPart(Utils::ExecutablePath()), L"res"), L"mainWnd"),
        L"installPrg3.png");
    if (Utils::FileExists(image)) {
      install_prg_->SetForeImage(image);
      install_prg_->Invalidate();
    }
  }
  if (win_ctn_) manager_.KillTimer(win_ctn_, kCarouselTimer);
  if (soft_name_lbl_) {
    soft_name_lbl_->SetText(kProductName);
    soft_name_lbl_->SetVisible(true);
  }
  SelectPage(3);
  records_.WriteInstallRecords();
  if (records_.startup_style() == StartupStyle::kAutoStartup)
    records_.OpenProduct([this] { Utils::PumpMessages(GetHWND()); });
  CControlUI* root = manager_.GetRoot();
  if (root == nullptr) return;
  if (bring_to_front_delay_ != 0) manager_.SetTimer(root, kBringToFrontTimer, bring_to_front_delay_);
  if (auto_close_delay_ != 0) manager_.SetTimer(root, kAutoCloseTimer, std::min(auto_close_delay_, kLongestTimer));
}
