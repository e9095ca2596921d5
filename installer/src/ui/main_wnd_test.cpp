// The main window's reaction to the controller's reports, driven without a
// display: the real skin is built headless, reports are handed to the window
// as the UI thread would take them, and every dialog is answered by a script.
#include "ui/main_wnd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "download/downloader.h"
#include "pipeline/report_codes.h"
#include "test_env.h"
#include "utils/path.h"
#include "utils/registry.h"
#include "utils/system.h"
#include "skinui/container.h"
#include "skinui/controls.h"
#include "skinui/messages.h"
#include "test_servers.h"
#include "utils/text.h"

namespace {

struct Shown {
  std::wstring skin, text, caption;
};

class ReportTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The records the window reads and writes stay inside the test folder.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "APPDATA", "LOCALAPPDATA"}) {
      SetEnv(name, folder_.path());
    }
    NewWindow();
  }
  // A window whose session has passed its checks for a folder in the test
  // folder: the controller exists, the pipeline never starts (a window
  // without a native window drops posted events), and reports are handed in
  // as the UI thread would take them.
  void NewWindow(const MainWndOptions& options = {},
                 const std::function<void(std::vector<uint8_t>&)>& edit_markup = {}, bool begin = true) {
    window_ = std::make_unique<CMainWnd>(options);
    ASSERT_TRUE(window_->LoadSkinHeadless(edit_markup));
    window_->SetDialogHook([this](const std::wstring& skin, const wchar_t* text, const wchar_t* caption) {
      shown_.push_back({skin, text ? text : L"", caption ? caption : L""});
      const int32_t answer = answers_.empty() ? 2 : answers_.front();
      if (!answers_.empty()) answers_.erase(answers_.begin());
      return answer;
    });
    if (begin) ASSERT_TRUE(window_->BeginInstall(Utils::JoinPath(Utils::Utf8ToWide(folder_.path()), L"安装"), true, true));
  }
  static void SetEnv(const char* name, const std::string& value) { vantelo_testing::SetEnv(name, value); }

  void Report(int32_t code, double value = 0, const std::wstring& text = L"") {
    window_->session()->HandleReport(PipelineEvent{code, value, text});
  }
  std::wstring ProgressText() { return Control(L"progressLb")->GetText(); }
  int Bar() { return static_cast<CProgressUI*>(Control(L"installPrg")->GetInterface(L"Progress"))->GetValue(); }
  CControlUI* Control(const wchar_t* name) {
    CControlUI* c = window_->FindControl(name);
    EXPECT_NE(nullptr, c) << Utils::WideToUtf8(name);
    return c;
  }
  void ShowPage(int page) {
    static_cast<CTabLayoutUI*>(Control(L"mainTabLt")->GetInterface(L"TabLayout"))->SelectItem(page, true);
  }

  vantelo_testing::TempFolder folder_{"mainwnd"};
  std::unique_ptr<CMainWnd> window_;
  std::vector<Shown> shown_;
  std::vector<int32_t> answers_;
};

TEST_F(ReportTable, DownloadAndInstallProgressFollowTheBarMapping) {
  ShowPage(2);
  Report(DL_CODE_START, 1.0);
  Report(DL_CODE_PROGRESS, 0.5);
  EXPECT_EQ(L"正在安装中:35%，请稍候...", ProgressText());
  EXPECT_EQ(35, Bar());
  Report(DL_CODE_PROGRESS, 1.0);
  EXPECT_EQ(70, Bar());
  std::vector<int> shown;
  for (int i = 0; i < 8; ++i) {
    Report(IST_CODE_PROGRESS, 0);
    shown.push_back(Bar());
  }
  EXPECT_EQ((std::vector<int>{74, 78, 83, 88, 92, 97, 98, 98}), shown);
  EXPECT_EQ(L"正在安装中:98%，请稍候...", ProgressText());
  EXPECT_TRUE(shown_.empty());
}

TEST_F(ReportTable, ProgressTextTakesTheSkinsFormatAndIsCapped) {
  ShowPage(2);
  CControlUI* label = Control(L"progressLb");
  label->SetUserData(L"下载 %d 分之百");
  Report(DL_CODE_PROGRESS, 0.5);
  EXPECT_EQ(L"下载 35 分之百", ProgressText());
  // A skin format that grows past the cap is cut at 250 characters.
  label->SetUserData(std::wstring(300, L'x') + L"%d");
  Report(DL_CODE_PROGRESS, 0.2);
  EXPECT_EQ(250u, ProgressText().size());
}

TEST_F(ReportTable, InstallFailureResetsTheBarOnlyFrom70) {
  struct Case {
    double download_fraction;
    int bar_after;
    std::wstring text_after;
  };
  const Case cases[] = {
      {69.0 / 70.0 + 1e-9, 69, L"正在安装中:69%，请稍候..."},
      {1.0, 0, L"正在安装中:0%，请稍候..."},
  };
  for (const Case& c : cases) {
    NewWindow();
    ShowPage(2);
    shown_.clear();
    Report(DL_CODE_PROGRESS, c.download_fraction);
    Report(IST_CODE_FAIL, 1000, L"磁盘已满");
    EXPECT_EQ(c.bar_after, Bar()) << c.download_fraction;
    EXPECT_EQ(c.text_after, ProgressText());
    EXPECT_EQ(0, window_->current_page());
    ASSERT_EQ(1u, shown_.size());
    EXPECT_EQ(L"MessageBox2Wnd.xml", shown_[0].skin);
    EXPECT_EQ(L"磁盘已满", shown_[0].text);
    EXPECT_EQ(L"温馨提示", shown_[0].caption);
  }
  // No reason from the package: the dialog says "安装失败".
  NewWindow();
  ShowPage(2);
  shown_.clear();
  Report(IST_CODE_FAIL, 0, L"");
  ASSERT_EQ(1u, shown_.size());
  EXPECT_EQ(L"安装失败", shown_[0].text);
}

TEST_F(ReportTable, CodesThatChangeNothing) {
  ShowPage(2);
  Report(DL_CODE_PROGRESS, 0.3);
  const std::wstring text = ProgressText();
  for (int32_t code : std::vector<int32_t>{DL_CODE_RETRY, IST_INFO_UNINSTALL_EXE, 5001, UNIST_CODE_PROGRESS, UNIST_CODE_SUCCESS, 4242}) {
    Report(code, 0.9, L"x");
    EXPECT_EQ(text, ProgressText()) << code;
    EXPECT_EQ(21, Bar()) << code;
    EXPECT_EQ(2, window_->current_page()) << code;
  }
  EXPECT_TRUE(shown_.empty());
}

TEST_F(ReportTable, FinishArmsTheTimersThePackageAsked) {
  struct Case {
    std::vector<std::pair<int32_t, double>> reports;
    uint32_t bring_to_front, auto_close;
  };
  const Case cases[] = {
      {{}, 3000, 2147483647u},  // no report: the default close delay, capped by the system
      {{{IST_INFO_FINISH_CLOSE_DETENTION, 5000}}, 3000, 5000},
      {{{IST_INFO_TOP_SHOW_DETENTION, 0}, {IST_INFO_FINISH_CLOSE_DETENTION, 0}}, 0, 0},
  };
  for (const Case& c : cases) {
    NewWindow();
    ShowPage(2);
    for (const auto& [code, value] : c.reports) Report(code, value);
    Report(IST_CODE_SUCCESS);
    EXPECT_EQ(3, window_->current_page());
    EXPECT_EQ(100, Bar());
    EXPECT_EQ(c.bring_to_front, window_->RootTimer(10));
    EXPECT_EQ(c.auto_close, window_->RootTimer(11));
  }
}

TEST_F(ReportTable, MessagesAndUninstallFailureShowTheirDialogs) {
  ShowPage(2);
  Report(IST_INFO_MESSAGE, 0, L"请重启电脑");
  ASSERT_EQ(1u, shown_.size());
  EXPECT_EQ(L"MessageBox1Wnd.xml", shown_[0].skin);
  EXPECT_EQ(L"请重启电脑", shown_[0].text);
  EXPECT_EQ(L"消息", shown_[0].caption);
  EXPECT_EQ(2, window_->current_page());

  NewWindow();
  Report(UNIST_CODE_FAIL, 1);
  ASSERT_EQ(2u, shown_.size());
  EXPECT_EQ(L"MessageBox1Wnd.xml", shown_[1].skin);
  EXPECT_EQ(L"安装程序检测到VanteloPDF转换器\r\n正在运行，请退出程序后再安装", shown_[1].text);
  EXPECT_EQ(0, window_->current_page());  // the saved page
}

TEST_F(ReportTable, ALargeReportTextIsShownWhole) {
  ShowPage(2);
  const std::wstring huge(100 * 1024, L'错');
  Report(IST_INFO_MESSAGE, 0, huge);
  Report(IST_CODE_FAIL, 0, huge);
  ASSERT_EQ(2u, shown_.size());
  EXPECT_EQ(huge, shown_[1].text);
  EXPECT_EQ(0, window_->current_page());
}

TEST_F(ReportTable, DownloadFailureAsksAndGoesBackToTheSavedPage) {
  ShowPage(2);
  answers_ = {1};  // "稍后再试"
  Report(DL_CODE_FAIL, 28, L"LibCurl");
  ASSERT_EQ(1u, shown_.size());
  EXPECT_EQ(L"NetworkTipWnd.xml", shown_[0].skin);
  EXPECT_EQ(0, window_->current_page());
}

TEST_F(ReportTable, SelectionRulesOfTheAgreementBoxes) {
  auto* treaty = static_cast<COptionUI*>(Control(L"treatyCb")->GetInterface(L"Option"));
  auto* link = static_cast<COptionUI*>(Control(L"treatyBtn")->GetInterface(L"Option"));
  CControlUI* custom = Control(L"customeBtn");
  ASSERT_TRUE(treaty->IsSelected());
  treaty->Selected(false);
  EXPECT_FALSE(link->IsSelected());
  EXPECT_FALSE(custom->IsEnabled());
  // The link never toggles on its own.
  link->Selected(true);
  EXPECT_FALSE(link->IsSelected());
  Control(L"tipLbl")->SetVisible(true);
  treaty->Selected(true);
  EXPECT_TRUE(link->IsSelected());
  EXPECT_TRUE(custom->IsEnabled());
  EXPECT_FALSE(Control(L"tipLbl")->IsVisible());
}

TEST_F(ReportTable, PagesAreDressed) {
  struct Case {
    int page;
    const wchar_t* background;
    bool title_buttons, back;
  };
  const Case cases[] = {
      {1, L"res\\mainWnd\\bg2.png", true, true},
      {2, L"res\\mainWnd\\bg3.png", false, false},
      {3, L"res\\mainWnd\\bg4.png", true, false},
      {0, L"res\\mainWnd\\bg1.png", true, false},
  };
  for (const Case& c : cases) {
    ShowPage(c.page);
    EXPECT_EQ(c.background, Control(L"winCtn")->GetBkImage()) << c.page;
    EXPECT_EQ(c.title_buttons, Control(L"titleGrpCtn")->IsVisible()) << c.page;
    EXPECT_EQ(c.back, Control(L"backBtn")->IsVisible()) << c.page;
  }
}

// The progress text asks for patience once the download has run longer
// than the session's limit (a minute; here a fifth of a second), seen on the
// window's label through the download and the install that follows.
TEST_F(ReportTable, ProgressTextAsksForPatienceAfterTheLongWait) {
  MainWndOptions options;
  options.session.long_wait_seconds = 0.2;
  NewWindow(options);
  ShowPage(2);
  Report(DL_CODE_START, 1.0);
  Report(DL_CODE_PROGRESS, 0.5);
  EXPECT_EQ(L"正在安装中:35%，请稍候...", ProgressText());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ProgressText() != L"正在安装中:36%，请耐心等待..." && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Report(DL_CODE_PROGRESS, 36.0 / 70.0 + 1e-9);
  }
  EXPECT_EQ(L"正在安装中:36%，请耐心等待...", ProgressText());
  Report(DL_CODE_SUCCESS, 0, L"LibCurl");
  Report(IST_CODE_PROGRESS, 0);
  EXPECT_EQ(L"正在安装中:74%，请耐心等待...", ProgressText());
  EXPECT_EQ(74, Bar());
}

// A skin without one of the controls the window looks up: the window still
// builds, takes every report, dresses every page and answers the clicks and
// selections of what is left, whichever control is missing.
// The custom page proposes the earlier install's folder, and its folder text
// follows the one rule of "-installdir": empty is an invalid folder, relative
// counts from the current folder.
TEST_F(ReportTable, CustomPageProposesTheEarlierFolderAndNeverInstallsIntoARelativeOne) {
  const std::wstring root = Utils::Utf8ToWide(folder_.path());
  const std::wstring earlier = Utils::JoinPath(root, L"earlier");
  ASSERT_TRUE(Utils::CreateDirectories(earlier));
  std::ofstream(Utils::NarrowPath(Utils::JoinPath(earlier, L"uninst.ep"))).flush();
  ASSERT_TRUE(Utils::WriteRegString(L"InstallPath", earlier));
  // The records of a shared registry (Wine's) are emptied again whatever happens.
  struct ForgetRecord {
    ~ForgetRecord() { Utils::WriteRegString(L"InstallPath", L""); }
  } forget;
  auto press_install = [&](const std::wstring& text) {
    NewWindow({}, {}, /*begin=*/false);
    ShowPage(1);
    Control(L"installDirEdit")->SetText(text);
    shown_.clear();
    static_cast<CButtonUI*>(Control(L"customeInstallBtn")->GetInterface(L"Button"))->Activate();
  };
  NewWindow({}, {}, /*begin=*/false);
  EXPECT_EQ(earlier, Control(L"installDirEdit")->GetText());
  press_install(earlier);
  EXPECT_TRUE(shown_.empty());
  EXPECT_TRUE(window_->session()->busy());
  EXPECT_FALSE(Utils::FileExists(Utils::JoinPath(earlier, L"VanteloPDFconverter")));

  press_install(L"");
  ASSERT_EQ(1u, shown_.size());
  EXPECT_EQ(L"无效路径", shown_[0].text);
  EXPECT_FALSE(window_->session()->busy());

  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path());
  press_install(L"relative");
  std::filesystem::current_path(was);
  EXPECT_TRUE(shown_.empty());
  EXPECT_TRUE(Utils::FileExists(Utils::JoinPath(Utils::JoinPath(root, L"relative"), L"VanteloPDFconverter")));
}

// Enter without a focused button presses the page's own button, as a click
// would; Escape asks the exit question on the first two pages only.
TEST_F(ReportTable, EnterAndEscapeActOnTheCurrentPageOnly) {
  NewWindow({}, {}, /*begin=*/false);
  auto key = [&](uint32_t vk) { window_->HandleWindowMessage(skinui::kWmKeyDown, vk, 0); };
  const struct {
    int page;
    uint32_t key;
    const wchar_t* dialog;  // nullptr: none
    bool starts;
  } cases[] = {
      {0, skinui::kVkEscape, L"ExitTipWnd.xml", false},
      {1, skinui::kVkEscape, L"ExitTipWnd.xml", false},
      {2, skinui::kVkEscape, nullptr, false},
      {2, skinui::kVkReturn, nullptr, false},
      {0, skinui::kVkReturn, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << " key " << c.key);
    ShowPage(c.page);
    shown_.clear();
    answers_ = {1};  // "否"
    key(c.key);
    ASSERT_EQ(c.dialog ? 1u : 0u, shown_.size());
    if (c.dialog) EXPECT_EQ(c.dialog, shown_[0].skin);
    EXPECT_EQ(c.starts, window_->session()->busy());
  }
}

TEST_F(ReportTable, AnyLookedUpControlMayBeMissingFromTheSkin) {
  const char* const names[] = {
      "winCtn", "titleTabLt", "mainTabLt", "backBtn", "titleGrpCtn", "defaultInstallBtn", "tipLbl",
      "treatyCb", "treatyBtn", "customeBtn", "installDirEdit", "chDirBtn", "createDSCb", "createQSCb",
      "customeInstallBtn", "progressAnLb", "progressLb", "installPrg", "openProduceBtn", "softNameLbl",
      "closebtn"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string attribute = std::string("name=\"") + name + "\"";
    bool removed = false;
    NewWindow({}, [&](std::vector<uint8_t>& xml) {
      std::string text(xml.begin(), xml.end());
      const size_t at = text.find(attribute);
      if (at == std::string::npos) return;
      text.replace(at, attribute.size(), "name=\"gone\"");
      xml.assign(text.begin(), text.end());
      removed = true;
    });
    ASSERT_TRUE(removed) << "the skin has no " << name;
    ASSERT_EQ(nullptr, window_->FindControl(Utils::Utf8ToWide(name).c_str()));
    const bool has_pages = window_->FindControl(L"mainTabLt") != nullptr;
    // The first page's selections and clicks (none of them starts an install).
    for (const wchar_t* box : {L"treatyCb", L"treatyBtn", L"createDSCb", L"createQSCb"}) {
      if (auto* option = static_cast<COptionUI*>(
              window_->FindControl(box) ? window_->FindControl(box)->GetInterface(L"Option") : nullptr)) {
        option->Selected(!option->IsSelected());
        option->Selected(!option->IsSelected());
      }
    }
    if (auto* treaty = window_->FindControl(L"treatyCb"))
      static_cast<COptionUI*>(treaty->GetInterface(L"Option"))->Selected(false);
    for (const wchar_t* name : {L"defaultInstallBtn", L"customeBtn", L"backBtn", L"closebtn"}) {
      CControlUI* control = window_->FindControl(name);
      if (auto* button = static_cast<CButtonUI*>(control ? control->GetInterface(L"Button") : nullptr))
        button->Activate();
    }
    if (has_pages) ShowPage(1);
    // Every page, the reports of a run with a message, a failed download that
    // is not retried, a failed install, and a successful one.
    for (int page : {0, 1, 2, 3}) {
      if (has_pages) ShowPage(page);
    }
    if (has_pages) ShowPage(2);
    Report(DL_CODE_START, 1.0);
    Report(DL_CODE_PROGRESS, 0.5);
    Report(IST_INFO_MESSAGE, 0, L"请重启电脑");
    answers_ = {1};
    Report(DL_CODE_FAIL, 28, L"LibCurl");
    Report(DL_CODE_PROGRESS, 1.0);
    Report(IST_CODE_PROGRESS, 50);
    Report(IST_CODE_FAIL, 1000, L"磁盘已满");
    Report(UNIST_CODE_FAIL, 1);
    Report(IST_CODE_SUCCESS);
    EXPECT_EQ(has_pages ? 3 : -1, window_->current_page());
    EXPECT_EQ(3000u, window_->RootTimer(10));
    if (CControlUI* bar = window_->FindControl(L"installPrg"))
      EXPECT_EQ(100, static_cast<CProgressUI*>(bar->GetInterface(L"Progress"))->GetValue());
  }
}

}  // namespace
