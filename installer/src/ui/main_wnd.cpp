/*
 * Runs the installer's main window: it builds the skinned pages, turns clicks and keys into calls
 * on an InstallSession, and shows what the session hands back. Page 0 offers the quick install,
 * page 1 the folder and shortcut choice, page 2 the progress and page 3 the finish, and DressPage
 * restyles the window each time the tab changes. Reports may come from other threads through Post,
 * which queues them under a mutex; HandleWaitingReports takes them on the window's thread in short
 * slices and gives each to the session, which was given this window at construction. SetUpControls
 * must run first, since it finds the controls and opens the session that every later handler uses.
 */
#include "ui/main_wnd.h"

#include <algorithm>
#include <cstdio>

#include "session/records_platform.h"
#include "skin/markup_builder.h"
#include "skin/program_icon.h"
#include "skin/sequence_controls.h"
#include "skin/skin_archive.h"
#include "skinui/container.h"
#include "skinui/controls.h"
#include "skinui/pump_messages.h"
#include "ui/folder_browser.h"
#include "ui/message_box_wnd.h"
#include "utils/debug_log.h"
#include "utils/path.h"
#include "utils/system.h"
#include "utils/text.h"

using namespace skinui;

namespace {

constexpr wchar_t kProductName[] = L"VanteloPDF转换器";
constexpr wchar_t kTipCaption[] = L"温馨提示";
constexpr wchar_t kFolderBrowserTitle[] = L"选择一个文件夹";
// Skin files of the tip dialogs shown through Dialog; each answers with kTipOk, kTipCancel or
// another code.
constexpr wchar_t kMessageBox1[] = L"MessageBox1Wnd.xml";
constexpr wchar_t kMessageBox2[] = L"MessageBox2Wnd.xml";
constexpr wchar_t kInstalledPathTip[] = L"InstalledPathTipWnd.xml";
constexpr wchar_t kNetworkTip[] = L"NetworkTipWnd.xml";
constexpr wchar_t kExitTip[] = L"ExitTipWnd.xml";

// Ids of timers set on the skin's root control (or on winCtn for the carousel), told apart in
// OnTimer by sender and id.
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
// Longer progress texts are cut to this many characters before they reach the label.
constexpr size_t kProgressTextCap = 250;
constexpr int kLargestWindowIcon = 48;
// Waiting reports are handled for at most this long before input gets a
// turn; the window timer that brings it back has an id beyond the skin's.
constexpr uint32_t kReportSliceMs = 20;
// Set with the window's own SetTimer rather than the skin manager, so it arrives as a raw timer
// message and HandleWindowMessage catches it.
constexpr uintptr_t kReportTimer = 0x4000;

// Returns the control as T only when it answers to the interface name; a missing control or a
// control of another kind gives nullptr.
template <typename T>
T* As(CControlUI* control, const wchar_t* interface_name) {
  return control ? static_cast<T*>(control->GetInterface(interface_name)) : nullptr;
}

void StartSequence(CControlUI* control) {
  if (auto* label = As<CSequenceLabelUI>(control, L"SequenceLabel")) label->Start();
}

}  // namespace

// The numbers and names passed to the skin frame are used as they stand; options_ carries the
// session settings and the agreement location.
CMainWnd::CMainWnd(MainWndOptions options)
    : CSkinFrame(SkinWindowInfo{4, 147, L"", L"MainWnd.xml", L"MainWnd"}), options_(std::move(options)) {}

CMainWnd::~CMainWnd() {
  // Waits for a running network check, package or uninstaller; events they
  // post afterwards find no window and are freed by the sender.
  session_.reset();
}

// Any other element name gives nullptr, so the markup builder makes the control itself.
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
  // The product icon in the sizes a task bar and a window switcher use.
  SetIcon(LoadProgramIcon(kLargestWindowIcon));
  SetUpControls();
  CenterWindow();
  // The question about an earlier install waits until the window shows, so
  // the dialog has a visible owner to sit on.
  if (startup_question_ != StartupQuestion::kNone) PostMessage(GetHWND(), kWmStartupQuestion, 0, 0);
}

// Each product label is made exactly as wide as the product name, so the text is neither cut nor
// padded.
void CMainWnd::SetUpControls() {
  LookUpControls();
  for (const wchar_t* name : {L"softNameLbl", L"bTitleLbl1", L"bTitleLbl2", L"bTitleLbl3"}) {
    if (auto* label = As<CLabelUI>(FindControl(name), L"Label")) {
      label->SetFixedWidth(label->MeasureTextWidth(kProductName));
      label->SetText(kProductName);
    }
  }
  // The session is created only here, after the controls are found; every handler below uses
  // session_ without a null check except the raw message paths.
  session_ = std::make_unique<InstallSession>(options_.session, *this);
  // The records first: after an earlier install its folder is the one proposed.
  startup_question_ = session_->Open();
  const std::wstring folder = session_->DefaultInstallFolder();
  if (install_dir_edit_) install_dir_edit_->SetText(folder);
  DEBUG_LOG(L"CMainWnd::OnSkinLoaded: proposed folder %s", folder);
}

// A control missing from the markup leaves its member null, and every use of these members checks
// for that, so a skin may leave any of them out.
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

// Builds the main page from the skin package without creating a window; edit_markup may change the
// markup bytes before they are parsed. The headless_ flag set first makes report handling and
// progress skip timers.
bool CMainWnd::LoadSkinHeadless(const std::function<void(std::vector<uint8_t>&)>& edit_markup) {
  headless_ = true;
  if (!SkinPackage::Open()) return false;
  manager_.SetFileReader(FileReader());
  std::vector<uint8_t> xml;
  std::wstring error;
  if (!SkinPackage::LoadSkinFile(info().skin_file, xml, error)) return false;
  if (edit_markup) edit_markup(xml);
  CControlUI* root = CMarkupBuilder::Build(xml, manager_, this, &error);
  if (root == nullptr) return false;
  manager_.AttachDialog(root);
  manager_.AddNotifier(this);
  manager_.SetClientSize(manager_.GetInitSize());
  SetUpControls();
  return true;
}

// Open runs again so that a product started after launch is still caught; in that case the
// installer says so and closes.
void CMainWnd::AskAboutEarlierInstall() {
  if (session_->Open() == StartupQuestion::kProductRunning) {
    const std::wstring text = FailureMessage(SessionFailure{FailureKind::kProductRunning});
    Dialog(kMessageBox1, text.c_str(), kTipCaption);
    Close(1);
    return;
  }
  // Cancel opens the installed product and closes; OK reinstalls into the earlier folder with both
  // shortcuts; any other answer closes.
  switch (Dialog(kInstalledPathTip)) {
    case kTipCancel:  // "打开软件"
      session_->OpenPreviousProduct();
      Close(1);
      break;
    case kTipOk:  // "安装最新版本"
      BeginInstall(session_->previous_install_folder(), true, true);
      break;
    default:
      Close(1);
      break;
  }
}

// ---- Helpers ------------------------------------------------------------------

int32_t CMainWnd::Dialog(const std::wstring& skin, const wchar_t* text, const wchar_t* caption) {
  // A set hook answers in place of the dialog, so no window is shown and its return value is taken
  // as the answer.
  if (dialog_hook_) return dialog_hook_(skin, text, caption);
  return ShowTipDialog(skin, GetHWND(), text, caption);
}

// Gives -1 when the tab layout is missing; callers such as OnStarted clamp that to page 0.
int CMainWnd::current_page() const { return main_tab_ ? main_tab_->GetCurSel() : -1; }

uint32_t CMainWnd::RootTimer(uint32_t id) const { return manager_.TimerInterval(manager_.GetRoot(), id); }

void CMainWnd::SelectPage(int page) {
  if (main_tab_) main_tab_->SelectItem(page, true);
}

// if_missing is the answer for an absent option box, so a skin without the checkbox counts as
// checked when true is passed.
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
  }
  CSkinFrame::OnNotify(msg);
}

// Runs on every tab change, so each page's look, timers and animations are set here and nowhere
// else.
void CMainWnd::DressPage() {
  const int page = current_page();
  DEBUG_LOG(L"CMainWnd::DressPage: page %d", page);
  const wchar_t* background = L"res\\mainWnd\\bg1.png";
  switch (page) {
    case 0:
    case 1:
      background = page == 0 ? L"res\\mainWnd\\bg1.png" : L"res\\mainWnd\\bg2.png";
      // The carousel only runs during installing; leaving for page 0 or 1 stops it.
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
      // The progress animation's timer is stopped on the finish page, which starts its own
      // animation instead.
      if (progress_an_lb_) manager_.KillTimer(progress_an_lb_, kSequenceTimerId);
      StartSequence(finished_lbl_);
      break;
    default:
      if (title_tab_) title_tab_->SelectItem(0, true);
      break;
  }
  // The title group shows on every page but the progress page, where the install logo takes its
  // place; the back button only shows on the custom page.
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
    // The link-style option mirrors the checkbox, and the custom install button is usable only
    // while the agreement is accepted.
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
  // The quick install uses the default folder with both shortcuts, but only once the agreement box
  // is ticked; otherwise the tip label tells the user to accept it.
  if (sender == default_install_btn_) {
    session_->ReportClick(FunnelEvent::kQuickInstallClick);
    if (Selected(treaty_cb_, true)) {
      BeginInstall(session_->DefaultInstallFolder(), true, true);
    } else if (tip_lbl_) {
      tip_lbl_->SetVisible(true);
    }
  } else if (sender == custome_btn_) {
    session_->ReportClick(FunnelEvent::kCustomInstallClick);
    SelectPage(1);
    if (custome_install_btn_) custome_install_btn_->SetFocus();
  } else if (sender == custome_install_btn_) {
    session_->ReportClick(FunnelEvent::kCustomInstallNowClick);
    // The folder typed in the edit field goes through the session, which decides the folder
    // actually used; unchecked boxes turn off the shortcuts.
    BeginInstall(session_->ChosenInstallFolder(EditFolderText()), Selected(create_ds_cb_, true),
                 Selected(create_qs_cb_, true));
  } else if (sender == ch_dir_btn_) {
    ChooseFolder();
  } else if (sender == back_btn_) {
    SelectPage(0);
  } else if (sender == treaty_btn_) {
    OpenAgreement();
  } else if (sender == open_produce_btn_) {
    session_->ReportClick(FunnelEvent::kTryNowClick);
    session_->OpenProductOnRequest();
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

bool CMainWnd::OnKey(uint32_t key) {
  // Only Escape and Enter are taken; returning false lets the frame handle any other key.
  if (key != kVkEscape && key != kVkReturn) return false;
  const int page = current_page();
  DEBUG_LOG(L"CMainWnd::OnKey: key %u on page %d", key, page);
  if (key == kVkEscape) {
    // As the close button on the pages that have one; nothing while installing.
    if (page == 0 || page == 1) OnCloseButton();
    return true;
  }
  // A focused button takes its own Enter; otherwise the page's own button
  // is pressed, through the same path as a click.
  if (CControlUI* focus = manager_.ReachableFocus(); focus && focus->GetInterface(L"Button")) return false;
  // Page 2 has no default button, so Enter there is swallowed without effect.
  CControlUI* default_button = nullptr;
  if (page == 0) default_button = default_install_btn_;
  if (page == 1) default_button = custome_install_btn_;
  if (page == 3) default_button = open_produce_btn_;
  if (auto* button = As<CButtonUI>(default_button, L"Button")) button->Activate();
  return true;
}

void CMainWnd::OnCloseButton() {
  // On the finish page closing needs no confirmation; elsewhere the exit tip must answer OK.
  if (current_page() == 3) {
    Close(1);
    return;
  }
  if (Dialog(kExitTip) == kTipOk) Close(1);
}

void CMainWnd::ChooseFolder() {
  // The browser starts at the folder in the edit field; a cancel or an empty path leaves the field
  // unchanged.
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

// carousel_ counts steps without bound and the frame is its remainder by 4: 5 gives frame 1, the
// second image. Because the C++ remainder keeps the sign, a count below zero gives a negative
// frame and the image is left as it is.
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

// Bring-to-front and auto-close are one-shot: each kills its timer before acting. The progress
// timer keeps running while values arrive and stops on the first tick with nothing pending.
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
  // The window cannot be closed on the progress page; the close message is swallowed there.
  if (message == kWmClose && current_page() == 2) {
    DEBUG_LOG(L"CMainWnd: closing is refused while installing");
    return 0;
  }
  if (message == kWmKeyDown && OnKey(static_cast<uint32_t>(wParam))) return 0;
  if (message == kWmTimer && wParam == kReportTimer) {
    HandleWaitingReports();
    return 0;
  }
  if (message == kWmDownloaderStart) {
    if (session_) session_->ReportDownloaderStarted();
    return 0;
  }
  return CSkinFrame::HandleWindowMessage(message, wParam, lParam);
}

// Messages other than the two below return 0 with handled left as the caller set it.
intptr_t CMainWnd::HandleAppMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) {
  if (message == kWmPipelineEvent) {
    handled = true;
    HandleWaitingReports();
    return 0;
  }
  if (message == kWmStartupQuestion) {
    handled = true;
    AskAboutEarlierInstall();
    return 0;
  }
  return 0;
}

// May be called from any thread. Only the first report after the queue empties posts a message; if
// posting fails, reports_awaited_ stays false so the next Post tries again.
void CMainWnd::Post(PipelineEvent event) {
  std::lock_guard<std::mutex> lock(reports_mutex_);
  reports_.push_back(std::move(event));
  if (!reports_awaited_) reports_awaited_ = PostMessage(GetHWND(), kWmPipelineEvent, 0, 0);
}

void CMainWnd::HandleWaitingReports() {
  // Once reports are flowing, the window comes back for the rest on a timer,
  // which every message loop serves after the user's input (a posted message
  // would go first on Windows). The timer stays armed while reports are
  // handled: a report may open a dialog whose own loop must go on taking the
  // reports that come meanwhile. Every loop takes from the same queue, oldest
  // first, so the order holds.
  if (!headless_) SetTimer(kReportTimer, kReportSliceMs);
  // Ticks are unsigned, so the difference below stays right across a tick-count wrap: started
  // 0xFFFFFFF0 and now 4 give 20.
  const uint32_t started = Utils::TickCount();
  for (;;) {
    PipelineEvent event;
    {
      std::lock_guard<std::mutex> lock(reports_mutex_);
      if (reports_.empty()) {
        // Nothing waits: the next report wakes the window with a message.
        reports_awaited_ = false;
        if (!headless_) KillTimer(kReportTimer);
        return;
      }
      // A slice of work done: the rest waits for the timer, behind any input.
      if (Utils::TickCount() - started >= kReportSliceMs) return;
      event = std::move(reports_.front());
      reports_.pop_front();
    }
    // The report is handled outside the lock, so Post from other threads never waits on a dialog
    // opened by a report.
    if (session_) session_->HandleReport(event);
  }
}

// ---- Starting an installation ---------------------------------------------------

bool CMainWnd::BeginInstall(const std::wstring& folder, bool desktop, bool quick_launch) {
  DEBUG_LOG(L"CMainWnd::BeginInstall: %s desktop=%d quicklaunch=%d", folder, desktop, quick_launch);
  // The custom install button is disabled during Begin so a second click cannot start another run.
  if (custome_install_btn_) custome_install_btn_->SetEnabled(false);
  std::optional<SessionFailure> refused = session_->Begin(InstallChoice{folder, desktop, quick_launch});
  if (refused) {
    ShowFailure(*refused);
    return false;
  }
  // Passed (or a request while one is pending, which is dropped): the start
  // or the network verdict arrives as a posted event.
  if (!session_->busy() && custome_install_btn_) custome_install_btn_->SetEnabled(true);
  return session_->busy();
}

void CMainWnd::OnStarted() {
  if (ab_left_btn_ && win_ctn_) manager_.SetTimer(win_ctn_, kCarouselTimer, kCarouselInterval);
  // The page the run started from, kept for RetryInstall and for returning after a download or
  // uninstall failure.
  saved_page_ = std::max(current_page(), 0);
  SelectPage(2);
  if (custome_install_btn_) custome_install_btn_->SetEnabled(true);
}

void CMainWnd::OnFailure(const SessionFailure& failure) { ShowFailure(failure); }

// Each failure kind picks its dialog skin and what follows: running programs may close the
// installer, folder, disk and network faults just inform, and a failed package returns to page 0.
void CMainWnd::ShowFailure(const SessionFailure& failure) {
  const std::wstring text = FailureMessage(failure);
  DEBUG_LOG(L"CMainWnd::ShowFailure: kind %d: %s", static_cast<int>(failure.kind), text);
  switch (failure.kind) {
    case FailureKind::kUninstallerRunning:
      Dialog(kMessageBox1, text.c_str(), kTipCaption);
      // Closing here happens only when an earlier install is present, so a fresh install stays
      // open after the message.
      if (session_->previous_install_present()) Close(1);
      break;
    case FailureKind::kProductRunning:
      Dialog(kMessageBox1, text.c_str(), kTipCaption);
      Close(1);
      break;
    case FailureKind::kInvalidFolder:
    case FailureKind::kLowDiskSpace:
    case FailureKind::kNetworkCheck:
      Dialog(kMessageBox2, text.c_str(), kTipCaption);
      break;
    case FailureKind::kDownload: {
      // Cancel closes only over an earlier install; OK retries from the saved page. The page is
      // reset in either case, and a retry that starts moves to page 2 later through its posted
      // event.
      const int32_t answer = Dialog(kNetworkTip);
      if (answer == kTipCancel && session_->previous_install_present()) Close(1);
      if (answer == kTipOk) RetryInstall();
      SelectPage(saved_page_);
      break;
    }
    case FailureKind::kUninstall:
      Dialog(kMessageBox1, text.c_str(), kTipCaption);
      SelectPage(saved_page_);
      if (session_->previous_install_present()) Close(1);
      break;
    case FailureKind::kPackageInstall:
      Dialog(kMessageBox2, text.c_str(), kTipCaption);
      // A value still waiting for the progress timer belongs to the failed run.
      pending_percent_ = -1;
      if (failure.reset_progress) {
        if (progress_lb_) progress_lb_->SetText(InstallSession::ProgressText(0, false));
        if (install_prg_) install_prg_->SetValue(0);
      }
      SelectPage(0);
      break;
  }
  if (custome_install_btn_ && !session_->busy()) custome_install_btn_->SetEnabled(true);
}

void CMainWnd::RetryInstall() {
  // Pages other than 0 and 1 start nothing, so a saved page from elsewhere makes a retry a no-op.
  if (saved_page_ == 0) {
    BeginInstall(session_->DefaultInstallFolder(), true, true);
  } else if (saved_page_ == 1) {
    BeginInstall(session_->ChosenInstallFolder(EditFolderText()), Selected(create_ds_cb_, true),
                 Selected(create_qs_cb_, true));
  }
}

void CMainWnd::OnMessage(const std::wstring& text) { Dialog(kMessageBox1, text.c_str(), L"消息"); }

// ---- Progress -------------------------------------------------------------------

void CMainWnd::OnProgress(const SessionProgress& progress) {
  // The uninstall and the finish change nothing on the page.
  if (progress.stage == SessionStage::kUninstalling || progress.stage == SessionStage::kInstalled) return;
  std::wstring text = progress.text;
  // When the label's user data holds text, it is used as a format for the percent in place of the
  // session's text.
  const std::wstring format = progress_lb_ ? progress_lb_->GetUserData() : std::wstring();
  if (!format.empty()) text = Utils::FormatWide(format.c_str(), progress.percent);
  if (text.size() > kProgressTextCap) text.resize(kProgressTextCap);
  ShowProgressText(progress.percent, text);
}

void CMainWnd::ShowProgressText(int percent, const std::wstring& text) {
  pending_percent_ = percent;
  pending_text_ = text;
  if (headless_) {
    ApplyProgress();
    return;
  }
  // While the timer runs the new value only waits; the next tick shows the latest one and earlier
  // ones are never drawn. For example, 10, 11 and 12 within a tenth of a second show 10 at once
  // and then 12.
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

// pending_percent_ below zero means nothing waits; failure and finish set it to -1 so a late tick
// cannot redraw an old value.
void CMainWnd::ApplyProgress() {
  if (pending_percent_ < 0) return;
  DEBUG_LOG(L"CMainWnd: progress %d shown", pending_percent_);
  if (progress_lb_) progress_lb_->SetText(pending_text_);
  if (install_prg_) install_prg_->SetValue(pending_percent_);
  pending_percent_ = -1;
}

// ---- Finish ---------------------------------------------------------------------

void CMainWnd::OnFinished(const SessionFinish& finish) {
  pending_percent_ = -1;
  if (install_prg_) {
    install_prg_->SetValue(100);
    // The finished bar image is looked up beside the executable, in res\mainWnd; when the file is
    // absent the bar keeps its image.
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
  CControlUI* root = manager_.GetRoot();
  if (root == nullptr) return;
  // A delay of zero sets no timer; the auto-close delay is capped at the longest a window timer
  // allows.
  if (finish.bring_to_front_ms != 0) manager_.SetTimer(root, kBringToFrontTimer, finish.bring_to_front_ms);
  if (finish.auto_close_ms != 0)
    manager_.SetTimer(root, kAutoCloseTimer, std::min(finish.auto_close_ms, kLongestTimer));
}

void CMainWnd::OnBeforeProductOpens() {
  // Headless there is no window whose messages could be pumped, so nothing is done.
  if (!headless_) Utils::PumpMessages(GetHWND());
}
