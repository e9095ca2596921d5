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
#include <functional>
#include <memory>
#include <string>

#include "app/install_records.h"
#include "skin/skin_frame.h"
#include "utils/system.h"

class CDownloadInstaller;
class CLabelUI;
class CProgressUI;
class CTabLayoutUI;
class COptionUI;
namespace Utils {
class Thread;
}

// What the window needs of the settings, handed down by the entry function.
struct MainWndOptions {
  std::wstring download_url;
  double download_scale = 0.7;
  bool check_network = false;
  std::wstring ab_group = L"IN";
  // What the agreement link opens: a document or an address; empty: nothing.
  std::wstring agreement;
};

// One controller report carried from a worker thread to the UI thread.
struct PipelineEvent {
  int32_t code = 0;
  double value = 0;
  std::wstring text;
};

constexpr uint32_t kWmPipelineEvent = 0x0400 + 1000;   // lParam: PipelineEvent*, freed by the window
constexpr uint32_t kWmDownloaderStart = 0x0400 + 200;  // reports "下载器启动" once

class CMainWnd : public CSkinFrame {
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

  // The controller's observer: safe from any thread, touches no control.
  void PostReport(int32_t code, double value, const wchar_t* text);
  // One report, on the UI thread.
  void HandleReport(const PipelineEvent& event);

  // Starts an installation into |folder|; false when a check refused it.
  bool BeginInstall(const std::wstring& folder, bool desktop, bool quick_launch);

  // For tests: builds the skin without a native window (timers are recorded
  // but never fire) and sets the window up as OnSkinLoaded does, without the
  // start-up question. Dialogs go to |dialog| instead of the screen.
  using DialogHook = std::function<int32_t(const std::wstring& skin, const wchar_t* text, const wchar_t* caption)>;
  bool LoadSkinHeadless();
  void SetDialogHook(DialogHook hook) { dialog_hook_ = std::move(hook); }
  int current_page() const;
  InstallRecords& records() { return records_; }
  // The interval of a live timer of the root control (10, 11), 0 when none.
  uint32_t RootTimer(uint32_t id) const;

 private:
  void LookUpControls();
  void SetUpControls();
  void AskAboutEarlierInstall();
  void DressPage();
  void OnSelectChanged(CControlUI* sender);
  void OnTimer(SkinNotify& msg);
  void OnInstallDecision(uintptr_t go);
  void OnNetworkVerdict(int result);
  void ChooseFolder();
  void OpenAgreement();
  void OnCloseButton();
  void StepCarousel(int step);
  void RestartCarouselTimer();
  void SelectPage(int page);
  bool Selected(COptionUI* box, bool if_missing) const;
  std::wstring EditFolderText() const;
  int32_t Dialog(const std::wstring& skin, const wchar_t* text = nullptr, const wchar_t* caption = nullptr);

  // Reports.
  void OnDownloadStart();
  void OnDownloadFailed(const PipelineEvent& event);
  void OnInstallFailed(const PipelineEvent& event);
  void OnUninstallFailed();
  void OnFinished();
  void ShowPercent(int percent);
  void ApplyProgress();
  std::wstring DownloadFailureReason(const PipelineEvent& event);
  void RetryInstall();

  const MainWndOptions options_;
  InstallRecords records_;
  std::unique_ptr<CDownloadInstaller> controller_;
  std::unique_ptr<Utils::Thread> network_check_;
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

  std::wstring ab_group_ = L"IN";
  uint32_t bring_to_front_delay_ = 3000;
  uint32_t auto_close_delay_ = 4294967295u;
  int saved_page_ = 0;
  Utils::ElapsedTimer download_timer_;
  double pseudo_progress_ = 0.0;
  bool downloader_start_reported_ = false;
  int carousel_ = 127;
  bool install_pending_ = false;
  bool headless_ = false;

  // Progress is shown at most ten times a second; the latest value waits.
  int pending_percent_ = -1;
  bool progress_timer_running_ = false;
};
