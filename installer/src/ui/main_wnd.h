// CMainWnd: the installer's main window. Four pages in mainTabLt (0 quick
// install, 1 custom install, 2 progress, 3 finished); it proposes a folder,
// runs the checks of an install start, hands the choices to the
// download-and-install controller, turns the controller's reports into page
// changes, progress text and dialogs, and opens the product at the end.
//
// Threads: everything runs on the UI thread but the controller's observer
// (PostReport), which only posts a PipelineEvent to the window, and the
// network check, which hands its result back as a queued notification.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "session/install_session.h"
#include "skin/skin_frame.h"

class CLabelUI;
class CProgressUI;
class CTabLayoutUI;
class COptionUI;

// What the window needs of the settings, handed down by the entry function.
struct MainWndOptions {
  SessionOptions session;
  // What the agreement link opens: a document or an address; empty: nothing.
  std::wstring agreement;
};

// The reports waiting for the window: one message stands for all of them.
constexpr uint32_t kWmPipelineEvent = 0x0400 + 1000;
constexpr uint32_t kWmDownloaderStart = 0x0400 + 200;  // reports "下载器启动" once

// The window face of an install session: the session holds every rule of
// the checks and the reports; the window turns what it is told into pages,
// progress text and dialogs.
class CMainWnd : public CSkinFrame, public SessionFace {
 public:
  explicit CMainWnd(MainWndOptions options);
  ~CMainWnd() override;

  // Hooks of the window base.
  void OnSkinLoaded() override;
  void OnNotify(SkinNotify& msg) override;
  void OnControlClick(SkinNotify& msg) override;
  intptr_t HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  intptr_t HandleAppMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override;
  CControlUI* CreateSkinControl(const std::wstring& element_name) override;

  // SessionFace. Post is safe from any thread and touches no control: it
  // adds the event to the window's waiting reports and posts message 2024
  // when none was waiting, so a flood of reports costs the message queue one
  // message and never stands in front of the user's input.
  void Post(PipelineEvent event) override;
  void OnStarted() override;
  void OnProgress(const SessionProgress& progress) override;
  void OnFailure(const SessionFailure& failure) override;
  void OnMessage(const std::wstring& text) override;
  void OnFinished(const SessionFinish& finish) override;
  void OnBeforeProductOpens() override;

  // Starts an installation into |folder|; false when a check refused it.
  bool BeginInstall(const std::wstring& folder, bool desktop, bool quick_launch);

  // For tests: builds the skin without a native window (timers are recorded
  // but never fire, posted events are dropped) and sets the window up as
  // OnSkinLoaded does, without the start-up question. Dialogs go to the hook
  // instead of the screen. |edit_markup| may change the skin's markup first.
  using DialogHook = std::function<int32_t(const std::wstring& skin, const wchar_t* text, const wchar_t* caption)>;
  bool LoadSkinHeadless(const std::function<void(std::vector<uint8_t>&)>& edit_markup = {});
  void SetDialogHook(DialogHook hook) { dialog_hook_ = std::move(hook); }
  int current_page() const;
  InstallSession* session() { return session_.get(); }
  // The interval of a live timer of the root control (10, 11), 0 when none.
  uint32_t RootTimer(uint32_t id) const;

 private:
  void LookUpControls();
  void SetUpControls();
  void AskAboutEarlierInstall();
  void DressPage();
  void OnSelectChanged(CControlUI* sender);
  void OnTimer(SkinNotify& msg);
  void ChooseFolder();
  void OpenAgreement();
  void OnCloseButton();
  // Enter and Escape of the window; true when the key was used.
  bool OnKey(uint32_t key);
  void StepCarousel(int step);
  void RestartCarouselTimer();
  void SelectPage(int page);
  bool Selected(COptionUI* box, bool if_missing) const;
  std::wstring EditFolderText() const;
  int32_t Dialog(const std::wstring& skin, const wchar_t* text = nullptr, const wchar_t* caption = nullptr);
  void ShowFailure(const SessionFailure& failure);
  void ShowProgressText(int percent, const std::wstring& text);
  void ApplyProgress();
  void RetryInstall();

  const MainWndOptions options_;
  std::unique_ptr<InstallSession> session_;
  DialogHook dialog_hook_;

  // Controls (any may be missing from a skin).
  CControlUI* win_ctn_ = nullptr;
  CTabLayoutUI* title_tab_ = nullptr;
  CTabLayoutUI* main_tab_ = nullptr;
  CControlUI* back_btn_ = nullptr;
  CControlUI* title_grp_ = nullptr;
  CControlUI* default_install_btn_ = nullptr;
  CControlUI* tip_lbl_ = nullptr;
  COptionUI* treaty_cb_ = nullptr;
  COptionUI* treaty_btn_ = nullptr;
  CControlUI* custome_btn_ = nullptr;
  CControlUI* install_dir_edit_ = nullptr;
  CControlUI* ch_dir_btn_ = nullptr;
  COptionUI* create_ds_cb_ = nullptr;
  COptionUI* create_qs_cb_ = nullptr;
  CControlUI* custome_install_btn_ = nullptr;
  CControlUI* progress_an_lb_ = nullptr;
  CLabelUI* progress_lb_ = nullptr;
  CProgressUI* install_prg_ = nullptr;
  CControlUI* open_produce_btn_ = nullptr;
  CControlUI* ab_left_btn_ = nullptr;
  CControlUI* ab_right_btn_ = nullptr;
  CControlUI* finished_lbl_ = nullptr;
  CLabelUI* soft_name_lbl_ = nullptr;
  CControlUI* install_logo_ = nullptr;

  StartupQuestion startup_question_ = StartupQuestion::kNone;
  int saved_page_ = 0;
  int carousel_ = 127;
  bool headless_ = false;

  // Progress is shown at most ten times a second; the latest value waits.
  int pending_percent_ = -1;
  std::wstring pending_text_;
  bool progress_timer_running_ = false;

  // Reports handed over and not yet handled, oldest first, and whether the
  // window will come for them (message 2024 posted, or its timer armed).
  void HandleWaitingReports();
  std::mutex reports_mutex_;
  std::deque<PipelineEvent> reports_;
  bool reports_awaited_ = false;
};
