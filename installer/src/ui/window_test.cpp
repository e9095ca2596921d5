// The installer program as a person uses it: its real window under a private
// Xvfb, clicked with xdotool, downloading from nginx, running the demo
// package (or the scriptable fake child), reporting to the collector. What
// the test checks is what a person sees (the window of each dialog, the page
// the trace names, pixels of the finish page) and what the collector and the
// install records received.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector/collector_client.h"
#include "skin/markup_builder.h"
#include "posix/xvfb_environment.h"
#include "skin/sequence_controls.h"
#include "skin/skin_archive.h"
#include "skinui/container.h"
#include "skinui/control_manager.h"
#include "test_servers.h"
#include "utils/md5.h"
#include "utils/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vantelo_testing::XvfbEnvironment;

const auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Runs a command and answers its standard output ("" when it failed).
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 60s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The place of every named control of a skin on a page, from the same layout
// code the program uses.
struct Rect4 {
  int left = 0, top = 0, right = 0, bottom = 0;
  int cx() const { return (left + right) / 2; }
  int cy() const { return (top + bottom) / 2; }
};

struct SequenceFactory : ISkinBuilderCallback {
  CControlUI* CreateSkinControl(const std::wstring& name) override {
    if (Utils::EqualsIgnoreCase(name, L"SequenceLabel")) return new CSequenceLabelUI;
    return nullptr;
  }
};

Rect4 ControlRect(const std::wstring& skin, const std::wstring& name, int page = -1) {
  if (!SkinPackage::Open()) return {};
  CSkinManagerUI manager;
  manager.SetFileReader(SkinPackage::ReadPackageFile);
  std::vector<uint8_t> xml;
  std::wstring error;
  if (!SkinPackage::LoadSkinFile(skin, xml, error)) return {};
  SequenceFactory factory;
  CControlUI* root = CMarkupBuilder::Build(xml, manager, &factory, &error);
  if (root == nullptr) return {};
  manager.AttachDialog(root);
  if (page >= 0) {
    if (CControlUI* tab = manager.FindControl(L"mainTabLt"))
      static_cast<CTabLayoutUI*>(tab->GetInterface(L"TabLayout"))->SelectItem(page, false);
    if (CControlUI* title = manager.FindControl(L"titleTabLt"))
      static_cast<CTabLayoutUI*>(title->GetInterface(L"TabLayout"))->SelectItem(page == 1 ? 1 : 0, false);
  }
  manager.SetClientSize(manager.GetInitSize());
  skinui::Bitmap frame;
  manager.Paint(frame);
  CControlUI* control = manager.FindControl(name);
  if (control == nullptr) return {};
  const skinui::Rect& r = control->GetPos();
  return Rect4{r.left, r.top, r.right, r.bottom};
}

// One run of the installer program with its own home.
class Installer {
 public:
  Installer(const fs::path& program, const fs::path& home, const std::vector<std::string>& args,
            const fs::path& trace)
      : trace_(trace) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      if (key == "HOME" || key.rfind("XDG_", 0) == 0 || key == "TMPDIR") continue;
      env_strings.push_back(entry);
    }
    for (const auto& [k, v] : Environment(home)) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{program.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Installer() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  static std::map<std::string, std::string> Environment(const fs::path& home) {
    return {{"HOME", (home / "home").string()},
            {"XDG_CONFIG_HOME", (home / "home" / "config").string()},
            {"XDG_DATA_HOME", (home / "home" / "data").string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()},
            {"TMPDIR", (home / "tmp").string()}};
  }
  bool started() const { return pid_ > 0; }
  // Waits for the exit; the exit code, or -1000 when it did not end in time.
  int Wait(std::chrono::milliseconds deadline = 60s) {
    if (exited_) return code_;
    WaitFor([&] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
      exited_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }, deadline);
    return exited_ ? code_ : -1000;
  }
  bool Running() {
    return Wait(0ms) == -1000;
  }
  std::string Trace() const {
    std::ifstream in(trace_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool WaitTrace(const std::string& text, std::chrono::milliseconds deadline = 60s) const {
    return WaitFor([&] { return Trace().find(text) != std::string::npos; }, deadline);
  }
  pid_t pid() const { return pid_; }

 private:
  fs::path trace_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1000;
};

// Windows by class (the skin file's name); xdotool speaks for the person.
std::string FindWindow(const std::string& cls) {
  std::string out = Output("xdotool search --onlyvisible --classname " + Quote("^" + cls + "$") + " 2>/dev/null");
  std::istringstream lines(out);
  std::string first;
  std::getline(lines, first);
  return first;
}

std::string WaitWindow(const std::string& cls, std::chrono::milliseconds deadline = 90s) {
  std::string id;
  WaitFor([&] { return !(id = FindWindow(cls)).empty(); }, deadline);
  return id;
}

bool Click(const std::string& window, int x, int y) {
  const std::string command = "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                              std::to_string(y) + " sleep 0.1 click 1 sleep 0.1 mousemove 0 0";
  return std::system(command.c_str()) == 0;
}

bool ClickControl(const std::string& window, const std::wstring& skin, const std::wstring& name, int page = -1) {
  const Rect4 r = ControlRect(skin, name, page);
  if (r.right == 0) return false;
  return Click(window, r.cx(), r.cy());
}

// The colour of one pixel of a window, as "RRGGBB".
std::string Pixel(const std::string& window, int x, int y) {
  const std::string out = Output("import -window " + window + " -crop 1x1+" + std::to_string(x) + "+" +
                                 std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
  // "# ImageMagick pixel enumeration: ...\n0,0: (34,126,250)  #227EFA  srgb(...)"
  const size_t line = out.find('\n');
  const size_t hash = line == std::string::npos ? line : out.find('#', line);
  return hash == std::string::npos ? std::string() : out.substr(hash + 1, 6);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (XvfbEnvironment::display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    const fs::path binary = std::getenv("VANTELO_BINARY_DIR") ? std::getenv("VANTELO_BINARY_DIR") : ".";
    program_ = binary / "installer" / "src" / "app" / "VanteloInstaller";
    demo_package_ = binary / "demo" / "VanteloPDFconverter_setup.exe";
    fake_child_ = binary / "testing" / "fake_child" / "fake_child";
    ASSERT_TRUE(fs::exists(program_)) << program_;
    ASSERT_TRUE(fs::exists(demo_package_)) << demo_package_;
    for (const char* sub : {"home", "tmp", "run", "www"}) fs::create_directories(fs::path(root_.path()) / sub);
    fs::permissions(fs::path(root_.path()) / "run", fs::perms::owner_all);
    ASSERT_TRUE(collector_.ok()) << collector_.error();
    // The quick install's folder: an administrator's goes into a folder of
    // the data folder, an ordinary user's straight into the data folder.
    folder_ = fs::path(root_.path()) / "home" / "data" / (::geteuid() == 0 ? "vantelo" : "") / "VanteloPDFconverter";
  }

  fs::path Root() const { return root_.path(); }

  // Serves |file| as the package behind "/software/222"; |present| false
  // leaves the file out (the download fails) until Publish.
  void Serve(const fs::path& file, bool present = true, const std::string& rate = "") {
    digest_ = Utils::FileMd5(file.string());
    served_ = file;
    fs::create_directories(Root() / "www" / digest_);
    if (present) Publish();
    vantelo_testing::NginxServer::Options options;
    options.redirect_target = "/" + digest_ + "/VanteloPDFconverter_setup.exe";
    options.limit_rate = rate;
    std::string error;
    nginx_ = vantelo_testing::NginxServer::Start((Root() / "www").string(), options, &error);
    ASSERT_TRUE(nginx_) << error;
  }
  // Serves the fake child as the package. The downloaders refuse a package
  // under 1 MiB, so it is padded (a program runs with trailing bytes after
  // it). Its script waits beside the downloaded package.
  void ServeFakePackage() {
    const fs::path padded = Root() / "fake_package";
    fs::copy_file(fake_child_, padded);
    {
      std::ofstream out(padded, std::ios::binary | std::ios::app);
      out << std::string(2 << 20, '\0');
    }
    fs::permissions(padded, fs::perms::owner_all);
    Serve(padded);
  }
  void Publish() {
    fs::copy_file(served_, Root() / "www" / digest_ / "VanteloPDFconverter_setup.exe",
                  fs::copy_options::overwrite_existing);
  }

  std::unique_ptr<Installer> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-downloadurl=" + nginx_->BaseUrl() + "/software/222",
                                  "-analyticsurl=" + collector_.url(), "-ischecknet=false"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Installer>(program_, Root(), args, Root() / ("trace" + std::to_string(++runs_) + ".txt"));
  }

  // The task and click names the collector received, in order.
  std::vector<std::string> Events() {
    std::vector<std::string> names;
    for (const std::string& record : collector_.State().AllRecords()) {
      std::string name = testing_support::PropertyText(record, "kv_task_name");
      if (name.empty()) name = testing_support::PropertyText(record, "kv_name");
      if (name.empty()) name = testing_support::FieldText(record, "event");
      names.push_back(name);
    }
    return names;
  }
  bool WaitEvent(const std::string& name, int count = 1) {
    return WaitFor([&] {
      int seen = 0;
      for (const std::string& n : Events()) seen += n == "\"" + name + "\"";
      return seen >= count;
    }, 30s);
  }
  std::string KeyFile() const {
    std::ifstream in(Root() / "home" / "config" / "Software" / "KavrinSoft" / "VanteloPDFconverter.reg");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  vantelo_testing::TempFolder root_{"vt_window"};
  testing_support::Collector collector_;
  std::unique_ptr<vantelo_testing::NginxServer> nginx_;
  fs::path program_, demo_package_, fake_child_, served_, folder_;
  std::string digest_;
  int runs_ = 0;
};

constexpr wchar_t kMain[] = L"MainWnd.xml";

TEST_F(WindowTest, QuickInstallReachesTheFinishPageAndOpensTheProduct) {
  Serve(demo_package_);
  auto installer = Start({"-instcmd=-startupstyle=UserStartup"});
  const std::string main = WaitWindow("MainWnd");
  ASSERT_FALSE(main.empty()) << installer->Trace();
  ASSERT_TRUE(ClickControl(main, kMain, L"defaultInstallBtn", 0));
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 3")) << installer->Trace();
  // The finish page: "立即体验" in the skin's blue.
  const Rect4 open = ControlRect(kMain, L"openProduceBtn", 3);
  EXPECT_TRUE(WaitFor([&] { return Pixel(main, open.left + 4, open.cy()) == "227EFA"; }, 10s))
      << Pixel(main, open.left + 4, open.cy());
  EXPECT_TRUE(fs::exists(folder_ / "pdfConverterInternal.exe"));
  EXPECT_NE(std::string::npos, KeyFile().find("InstallPath")) << KeyFile();
  EXPECT_TRUE(fs::exists(folder_ / "set.ini"));
  EXPECT_FALSE(fs::exists(folder_ / "product-started.txt"));  // style 2: only on the click
  ASSERT_TRUE(ClickControl(main, kMain, L"openProduceBtn", 3));
  EXPECT_EQ(0, installer->Wait());
  EXPECT_TRUE(WaitFor([&] { return fs::exists(folder_ / "product-started.txt"); }, 20s));
  for (const char* name : {"立即安装", "下载器启动", "开始下载大包", "大包下载完毕", "安装成功", "立即体验"})
    EXPECT_TRUE(WaitEvent(name)) << name;
}

TEST_F(WindowTest, CustomInstallIntoATypedFolderWithoutShortcuts) {
  Serve(demo_package_);
  auto installer = Start();
  const std::string main = WaitWindow("MainWnd");
  ASSERT_FALSE(main.empty()) << installer->Trace().substr(0, 6000);
  ASSERT_TRUE(ClickControl(main, kMain, L"customeBtn", 0));
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 1"));
  const fs::path chosen = Root() / "自选目录";
  ASSERT_TRUE(ClickControl(main, kMain, L"installDirEdit", 1));
  // Keys go to the focused window: wait until the click has given it the focus.
  ASSERT_TRUE(WaitFor([&] {
    std::string focus = Output("xdotool getwindowfocus 2>/dev/null");
    while (!focus.empty() && (focus.back() == '\n' || focus.back() == '\r')) focus.pop_back();
    return focus == main;
  }));
  std::system(("xdotool key --window " + main + " ctrl+a BackSpace").c_str());
  // xdotool reads the text in its locale; Chinese needs UTF-8 whatever the
  // locale of the person running the tests.
  std::system(("LC_ALL=C.UTF-8 xdotool type --delay 40 " + Quote(chosen.string())).c_str());
  ASSERT_TRUE(ClickControl(main, kMain, L"createDSCb", 1));
  ASSERT_TRUE(ClickControl(main, kMain, L"createQSCb", 1));
  ASSERT_TRUE(ClickControl(main, kMain, L"customeInstallBtn", 1));
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 3")) << installer->Trace();
  const fs::path installed = chosen / "VanteloPDFconverter";
  EXPECT_TRUE(fs::exists(installed / "pdfConverterInternal.exe")) << installer->Trace().substr(0, 6000);
  EXPECT_NE(std::string::npos, installer->Trace().find("desktop=0 quicklaunch=0"));
  EXPECT_FALSE(fs::exists(Root() / "home" / "Desktop" / "VanteloPDF转换器.desktop"));
  // On the finish page the close button closes at once.
  ASSERT_TRUE(ClickControl(main, kMain, L"closebtn", 3));
  EXPECT_EQ(0, installer->Wait());
}

TEST_F(WindowTest, DownloadFailureOffersARetryThatSucceeds) {
  Serve(demo_package_, /*present=*/false);
  auto installer = Start({"-downloadtype=3"});
  const std::string main = WaitWindow("MainWnd");
  ASSERT_FALSE(main.empty()) << installer->Trace().substr(0, 6000);
  ASSERT_TRUE(ClickControl(main, kMain, L"defaultInstallBtn", 0));
  const std::string tip = WaitWindow("NetworkTipWnd", 120s);
  ASSERT_FALSE(tip.empty()) << installer->Trace();
  Publish();
  ASSERT_TRUE(ClickControl(tip, L"NetworkTipWnd.xml", L"okBtn"));  // "重新安装"
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 3", 120s)) << installer->Trace();
  ASSERT_TRUE(ClickControl(main, kMain, L"closebtn", 3));
  EXPECT_EQ(0, installer->Wait());
  // The events go out when the installer ends: the failure's diagnosis, a
  // second "开始下载大包" for the retry, and "下载器启动" only once.
  EXPECT_TRUE(WaitEvent("下载失败原因"));
  EXPECT_TRUE(WaitEvent("开始下载大包", 2));
  int starts = 0;
  for (const std::string& n : Events()) starts += n == "\"下载器启动\"";
  EXPECT_EQ(1, starts);
}

TEST_F(WindowTest, PackageFailureShowsItsReasonAndReturnsToTheFirstPage) {
  ASSERT_TRUE(fs::exists(fake_child_));
  ServeFakePackage();
  // The downloaded package is the fake child; its script waits beside it.
  fs::create_directories(folder_);
  std::ofstream(folder_ / "__Package_VanteloPDFconverter.exe.script")
      << "line Progress=10\nline Error=磁盘写入失败\nexit 1\n";
  auto installer = Start();
  const std::string main = WaitWindow("MainWnd");
  ASSERT_FALSE(main.empty()) << installer->Trace().substr(0, 6000);
  ASSERT_TRUE(ClickControl(main, kMain, L"defaultInstallBtn", 0));
  const std::string box = WaitWindow("MessageBox2Wnd", 60s);
  ASSERT_FALSE(box.empty()) << installer->Trace().substr(0, 8000);
  EXPECT_NE(std::string::npos, installer->Trace().find("text=磁盘写入失败")) << installer->Trace();
  ASSERT_TRUE(ClickControl(box, L"MessageBox2Wnd.xml", L"closebtn"));
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 0"));
  EXPECT_TRUE(installer->Running());
  // Leaving through the close button and "是"; the events go out at the end.
  ASSERT_TRUE(ClickControl(main, kMain, L"closebtn", 0));
  const std::string exit_tip = WaitWindow("ExitTipWnd");
  ASSERT_FALSE(exit_tip.empty());
  ASSERT_TRUE(ClickControl(exit_tip, L"ExitTipWnd.xml", L"okBtn"));
  EXPECT_EQ(0, installer->Wait());
  EXPECT_TRUE(WaitEvent("安装失败原因"));
}

TEST_F(WindowTest, AFloodOfProgressLinesLeavesTheWindowResponsive) {
  ASSERT_TRUE(fs::exists(fake_child_));
  ServeFakePackage();
  // 30,000 progress lines as fast as the pipe takes them, then a pause in
  // which the window must still answer, then success.
  fs::create_directories(folder_);
  std::ofstream(folder_ / "__Package_VanteloPDFconverter.exe.script")
      << "repeat 30000 Progress=50\\n\nsleep 3000\nline State=Success\n";
  auto installer = Start();
  const std::string main = WaitWindow("MainWnd");
  ASSERT_FALSE(main.empty()) << installer->Trace().substr(0, 6000);
  ASSERT_TRUE(ClickControl(main, kMain, L"defaultInstallBtn", 0));
  ASSERT_TRUE(installer->WaitTrace("IST_CODE_PROGRESS", 60s)) << installer->Trace().substr(0, 4000);
  std::system(("xdotool key --window " + main + " alt+F4").c_str());
  EXPECT_TRUE(installer->WaitTrace("closing is refused while installing", 10s));
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 3", 120s));
  ASSERT_TRUE(ClickControl(main, kMain, L"closebtn", 3));
  EXPECT_EQ(0, installer->Wait());
}

// The window's place on the screen, from the X server.
std::pair<int, int> WindowPlace(const std::string& window) {
  const std::string out = Output("xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
  auto value = [&](const std::string& key) {
    const size_t at = out.find(key + "=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + key.size() + 1);
  };
  return {value("X"), value("Y")};
}

// A package that reports as fast as its pipe takes it must never hold back
// the user: a drag by the title band ends where the button went up (moves
// after the release do not carry the window along), and a key is taken
// while the reports keep coming.
TEST_F(WindowTest, AFloodOfReportsNeverHoldsBackADragOrAKey) {
  ASSERT_TRUE(fs::exists(fake_child_));
  ServeFakePackage();
  fs::create_directories(folder_);
  std::ofstream(folder_ / "__Package_VanteloPDFconverter.exe.script")
      << "repeat 100000 Progress=50\\n\nwaitfile go\nline State=Success\n";
  auto installer = Start();
  const std::string main = WaitWindow("MainWnd");
  ASSERT_FALSE(main.empty()) << installer->Trace().substr(0, 6000);
  ASSERT_TRUE(ClickControl(main, kMain, L"defaultInstallBtn", 0));
  ASSERT_TRUE(installer->WaitTrace("IST_CODE_PROGRESS", 60s)) << installer->Trace().substr(0, 4000);
  const auto [x, y] = WindowPlace(main);
  ASSERT_GE(x, 0);
  // Pressed in the title band (left of the logo), moved by (90, 45) in three
  // steps, released, then moved far away with the button up.
  ASSERT_EQ(0, std::system(("xdotool mousemove --window " + main +
                            " 20 12 sleep 0.1 mousedown 1 sleep 0.1"
                            " mousemove_relative 30 15 sleep 0.05 mousemove_relative 30 15 sleep 0.05"
                            " mousemove_relative 30 15 sleep 0.1 mouseup 1"
                            " mousemove_relative 200 150 sleep 0.05 mousemove_relative 100 100")
                               .c_str()));
  std::system(("xdotool windowfocus " + main + " 2>/dev/null; xdotool key Escape").c_str());
  EXPECT_TRUE(installer->WaitTrace("OnKey: key 27 on page 2", 30s)) << installer->Trace().substr(0, 4000);
  std::ofstream(folder_ / "go").flush();
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 3", 120s));
  // Every input has been handled by now: the window stays where it was let go.
  const auto [to_x, to_y] = WindowPlace(main);
  EXPECT_EQ(x + 90, to_x);
  EXPECT_EQ(y + 45, to_y);
  ASSERT_TRUE(ClickControl(main, kMain, L"closebtn", 3));
  EXPECT_EQ(0, installer->Wait());
}

// A report that arrives while a dialog is open is handled from the dialog's
// own message loop: the progress after the package's message shows on the
// main window while the message still waits for its answer.
TEST_F(WindowTest, ProgressArrivingWhileADialogIsOpenIsShown) {
  ASSERT_TRUE(fs::exists(fake_child_));
  ServeFakePackage();
  // Install reports of 0 move the bar from 70 to 74, then to 78.
  fs::create_directories(folder_);
  std::ofstream(folder_ / "__Package_VanteloPDFconverter.exe.script")
      << "line Progress=0\nline Message=请重启电脑\nsleep 500\nline Progress=0\nwaitfile go\nline State=Success\n";
  auto installer = Start();
  const std::string main = WaitWindow("MainWnd");
  ASSERT_FALSE(main.empty()) << installer->Trace().substr(0, 6000);
  ASSERT_TRUE(ClickControl(main, kMain, L"defaultInstallBtn", 0));
  const std::string box = WaitWindow("MessageBox1Wnd", 60s);
  ASSERT_FALSE(box.empty()) << installer->Trace().substr(0, 8000);
  ASSERT_TRUE(installer->WaitTrace("progress 78 shown")) << installer->Trace();
  EXPECT_EQ(box, FindWindow("MessageBox1Wnd")) << "the message was answered meanwhile";
  ASSERT_TRUE(ClickControl(box, L"MessageBox1Wnd.xml", L"closebtn"));
  std::ofstream(folder_ / "go").flush();
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 3", 60s)) << installer->Trace();
  ASSERT_TRUE(ClickControl(main, kMain, L"closebtn", 3));
  EXPECT_EQ(0, installer->Wait());
}

TEST_F(WindowTest, CloseButtonAsksOnTheFirstPageAndDoesNothingWhileInstalling) {
  Serve(demo_package_, true, "100k");
  auto installer = Start();
  const std::string main = WaitWindow("MainWnd");
  ASSERT_FALSE(main.empty()) << installer->Trace().substr(0, 6000);
  ASSERT_TRUE(ClickControl(main, kMain, L"closebtn", 0));
  std::string exit_tip = WaitWindow("ExitTipWnd");
  ASSERT_FALSE(exit_tip.empty()) << installer->Trace();
  ASSERT_TRUE(ClickControl(exit_tip, L"ExitTipWnd.xml", L"cancelBtn"));  // "否"
  ASSERT_TRUE(WaitFor([&] { return FindWindow("ExitTipWnd").empty(); }, 10s));
  EXPECT_TRUE(installer->Running());
  // While installing, the close button is hidden and Alt+F4 is refused.
  ASSERT_TRUE(ClickControl(main, kMain, L"defaultInstallBtn", 0));
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 2"));
  std::system(("xdotool windowactivate --sync " + main + " 2>/dev/null; xdotool key --window " + main + " alt+F4").c_str());
  ASSERT_TRUE(installer->WaitTrace("closing is refused while installing", 10s)) << installer->Trace();
  EXPECT_TRUE(installer->Running());
  // A second installer exits at once with -1 and shows nothing.
  Installer second(program_, Root(), {}, Root() / "second.txt");
  EXPECT_EQ(255, second.Wait(20s));
  EXPECT_EQ(std::string::npos, second.Trace().find("DressPage"));
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 3", 120s)) << installer->Trace();
  ASSERT_TRUE(ClickControl(main, kMain, L"closebtn", 3));
  EXPECT_EQ(0, installer->Wait());
}

// Keys reach only what a person can see: Escape asks the exit question where
// the close button does, Enter presses the focused button or the page's own,
// and on the progress page no key starts anything or sends a click event.
TEST_F(WindowTest, KeysTakeOnlyWhatAClickWould) {
  Serve(demo_package_, true, "100k");
  auto installer = Start();
  const std::string main = WaitWindow("MainWnd");
  ASSERT_FALSE(main.empty()) << installer->Trace().substr(0, 6000);
  int keys = 0;
  // Presses |key| once the window has the focus, and waits until it was taken.
  auto press = [&](const std::string& key) {
    EXPECT_TRUE(WaitFor([&] {
      std::system(("xdotool windowfocus " + main + " 2>/dev/null").c_str());
      std::string focus = Output("xdotool getwindowfocus 2>/dev/null");
      while (!focus.empty() && (focus.back() == '\n' || focus.back() == '\r')) focus.pop_back();
      return focus == main;
    }, 20s)) << key;
    std::system(("xdotool key " + key).c_str());
    if (key != "shift+Tab" && key != "Tab" && key != "space") {
      ++keys;
      EXPECT_TRUE(WaitFor([&] {
        const std::string trace = installer->Trace();
        int seen = 0;
        for (size_t at = trace.find("OnKey: key"); at != std::string::npos; at = trace.find("OnKey: key", at + 1)) ++seen;
        return seen >= keys;
      }, 20s)) << key;
    }
  };
  auto answer_exit_question_no = [&] {
    const std::string tip = WaitWindow("ExitTipWnd", 20s);
    ASSERT_FALSE(tip.empty()) << installer->Trace();
    ASSERT_TRUE(ClickControl(tip, L"ExitTipWnd.xml", L"cancelBtn"));  // "否"
    ASSERT_TRUE(WaitFor([&] { return FindWindow("ExitTipWnd").empty(); }, 20s));
  };
  press("Escape");
  answer_exit_question_no();
  // Shift+Tab from nowhere reaches the first page's last button, "自定义安装".
  press("shift+Tab");
  press("Return");
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 1")) << installer->Trace();
  press("Escape");
  answer_exit_question_no();
  // The focused button went with its page: Enter presses this page's own.
  press("Return");
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 2")) << installer->Trace();
  for (const char* key : {"Return", "Escape", "Tab", "Return", "space", "shift+Tab", "Return"}) press(key);
  EXPECT_TRUE(FindWindow("ExitTipWnd").empty());
  EXPECT_TRUE(installer->Running());
  ASSERT_TRUE(installer->WaitTrace("DressPage: page 3", 120s)) << installer->Trace();
  ASSERT_TRUE(ClickControl(main, kMain, L"closebtn", 3));
  EXPECT_EQ(0, installer->Wait());
  ASSERT_TRUE(WaitEvent("安装成功"));
  std::map<std::string, int> clicks;
  for (const std::string& n : Events()) ++clicks[n];
  EXPECT_EQ(1, clicks["\"自定义安装\""]);
  EXPECT_EQ(1, clicks["\"自定义安装_立即安装\""]);
  EXPECT_EQ(0, clicks["\"立即安装\""]);
  const std::string trace = installer->Trace();
  int starts = 0;
  for (size_t at = trace.find("CMainWnd::BeginInstall:"); at != std::string::npos;
       at = trace.find("CMainWnd::BeginInstall:", at + 1))
    ++starts;
  EXPECT_EQ(1, starts) << trace;
}

// A second start while the window is open shows the user the first window
// (here hidden away, as a minimised window is) and exits as it always did.
// The window carries the product icon for the desktop to show.
TEST_F(WindowTest, ASecondStartBringsTheFirstWindowBack) {
  Serve(demo_package_);
  auto installer = Start();
  const std::string main = WaitWindow("MainWnd");
  ASSERT_FALSE(main.empty()) << installer->Trace().substr(0, 6000);
  const std::string icon = Output("xprop -id " + main + " _NET_WM_ICON 2>/dev/null");
  for (const char* size : {"16", "24", "32", "48"})
    EXPECT_NE(std::string::npos, icon.find(std::string("Icon (") + size + " x " + size + ")")) << icon.substr(0, 300);
  ASSERT_EQ(0, std::system(("xdotool windowunmap --sync " + main).c_str()));
  ASSERT_TRUE(WaitFor([&] { return FindWindow("MainWnd").empty(); }, 20s));
  Installer second(program_, Root(), {}, Root() / "second.txt");
  EXPECT_EQ(255, second.Wait(30s));
  EXPECT_NE(std::string::npos, second.Trace().find("its window comes to the front")) << second.Trace();
  EXPECT_EQ(main, WaitWindow("MainWnd", 20s));
  EXPECT_TRUE(WaitFor([&] {
    std::string focus = Output("xdotool getwindowfocus 2>/dev/null");
    while (!focus.empty() && (focus.back() == '\n' || focus.back() == '\r')) focus.pop_back();
    return focus == main;
  }, 20s));
  ASSERT_TRUE(ClickControl(main, kMain, L"closebtn", 0));
  const std::string exit_tip = WaitWindow("ExitTipWnd");
  ASSERT_FALSE(exit_tip.empty());
  ASSERT_TRUE(ClickControl(exit_tip, L"ExitTipWnd.xml", L"okBtn"));  // "是"
  EXPECT_EQ(0, installer->Wait());
}

TEST_F(WindowTest, ProductRunningShowsTheMessageAndCloses) {
  Serve(demo_package_);
  // A program named as the product, running.
  const fs::path product = Root() / "pdfConverterInternal.exe";
  fs::copy_file(fake_child_, product);
  std::ofstream(product.string() + ".script") << "sleep 60000\n";
  pid_t product_pid = 0;
  char* argv[] = {const_cast<char*>(product.c_str()), nullptr};
  ASSERT_EQ(0, posix_spawn(&product_pid, product.c_str(), nullptr, nullptr, argv, environ));
  auto installer = Start();
  const std::string main = WaitWindow("MainWnd");
  ASSERT_FALSE(main.empty()) << installer->Trace().substr(0, 6000);
  ASSERT_TRUE(ClickControl(main, kMain, L"defaultInstallBtn", 0));
  const std::string box = WaitWindow("MessageBox1Wnd");
  ASSERT_FALSE(box.empty()) << installer->Trace();
  ASSERT_TRUE(ClickControl(box, L"MessageBox1Wnd.xml", L"closebtn"));
  EXPECT_EQ(0, installer->Wait());
  kill(product_pid, SIGKILL);
  waitpid(product_pid, nullptr, 0);
  EXPECT_FALSE(fs::exists(folder_ / "pdfConverterInternal.exe"));
}

TEST_F(WindowTest, EarlierInstallIsUpdatedOrOpened) {
  Serve(demo_package_);
  // An earlier install, made by the installer itself.
  {
    Installer silent(program_, Root(),
                     {"-silent", "-downloadurl=" + nginx_->BaseUrl() + "/software/222", "-isenableappsensors=false",
                      "-instcmd=-startupstyle=NonStartup"},
                     Root() / "silent.txt");
    ASSERT_EQ(0, silent.Wait(120s)) << silent.Trace();
  }
  ASSERT_TRUE(fs::exists(folder_ / "uninst.ep"));
  {
    auto installer = Start({"-instcmd=-startupstyle=NonStartup"});
    const std::string tip = WaitWindow("InstalledPathTipWnd");
    ASSERT_FALSE(tip.empty()) << installer->Trace();
    ASSERT_TRUE(ClickControl(tip, L"InstalledPathTipWnd.xml", L"okBtn"));  // "安装最新版本"
    ASSERT_TRUE(installer->WaitTrace("DressPage: page 3", 120s)) << installer->Trace();
    EXPECT_NE(std::string::npos, installer->Trace().find("UNIST_CODE_SUCCESS")) << installer->Trace();
    const std::string main = FindWindow("MainWnd");
    ASSERT_TRUE(ClickControl(main, kMain, L"closebtn", 3));
    EXPECT_EQ(0, installer->Wait());
  }
  {
    auto installer = Start();
    const std::string tip = WaitWindow("InstalledPathTipWnd");
    ASSERT_FALSE(tip.empty()) << installer->Trace();
    ASSERT_TRUE(ClickControl(tip, L"InstalledPathTipWnd.xml", L"cancelBtn"));  // "打开软件"
    EXPECT_EQ(0, installer->Wait());
    EXPECT_TRUE(WaitFor([&] { return fs::exists(folder_ / "product-started.txt"); }, 20s));
  }
}

// An update whose download fails leaves the earlier installation as it was:
// its product, its desktop shortcut and its records. The earlier version goes
// only once the new package is there.
TEST_F(WindowTest, AFailedUpdateLeavesTheEarlierInstallWhole) {
  Serve(demo_package_);
  {
    Installer silent(program_, Root(),
                     {"-silent", "-downloadurl=" + nginx_->BaseUrl() + "/software/222", "-isenableappsensors=false",
                      "-instcmd=-startupstyle=NonStartup"},
                     Root() / "silent.txt");
    ASSERT_EQ(0, silent.Wait(120s)) << silent.Trace();
  }
  const fs::path shortcut = Root() / "home" / "Desktop" / "VanteloPDF转换器.desktop";
  ASSERT_TRUE(fs::exists(folder_ / "pdfConverterInternal.exe"));
  ASSERT_TRUE(fs::exists(shortcut));
  const std::string records = KeyFile();
  // The package is gone from the server: the update's download fails.
  fs::remove(Root() / "www" / digest_ / "VanteloPDFconverter_setup.exe");
  auto installer = Start({"-instcmd=-startupstyle=NonStartup"});
  const std::string tip = WaitWindow("InstalledPathTipWnd");
  ASSERT_FALSE(tip.empty()) << installer->Trace();
  ASSERT_TRUE(ClickControl(tip, L"InstalledPathTipWnd.xml", L"okBtn"));  // "安装最新版本"
  const std::string network = WaitWindow("NetworkTipWnd", 120s);
  ASSERT_FALSE(network.empty()) << installer->Trace();
  EXPECT_EQ(std::string::npos, installer->Trace().find("UNIST_CODE")) << installer->Trace();
  ASSERT_TRUE(ClickControl(network, L"NetworkTipWnd.xml", L"cancelBtn"));
  EXPECT_EQ(0, installer->Wait());
  EXPECT_TRUE(fs::exists(folder_ / "pdfConverterInternal.exe"));
  EXPECT_TRUE(fs::exists(folder_ / "uninst.ep"));
  EXPECT_TRUE(fs::exists(shortcut));
  EXPECT_FALSE(fs::exists(folder_ / "__Package_VanteloPDFconverter.exe"));
  EXPECT_EQ(records, KeyFile());
}

TEST_F(WindowTest, HelpAndVersionAreForPeople) {
  for (const char* flag : {"-help", "--help", "/?"}) {
    const std::string out = Output(Quote(program_.string()) + " " + Quote(flag) + " 2>/dev/null; echo \"exit=$?\"");
    EXPECT_NE(std::string::npos, out.find("-downloadurl=URL")) << flag << out;
    EXPECT_NE(std::string::npos, out.find("(default: 0.7)")) << flag;
    EXPECT_NE(std::string::npos, out.find("Exit codes:")) << flag;
    EXPECT_NE(std::string::npos, out.find("exit=0")) << flag;
  }
  const std::string version = Output(Quote(program_.string()) + " --version 2>/dev/null; echo \"exit=$?\"");
  EXPECT_NE(std::string::npos, version.find("VanteloPDF转换器 1.7.9")) << version;
  EXPECT_NE(std::string::npos, version.find("installer 1.0.0")) << version;
  EXPECT_NE(std::string::npos, version.find("exit=0"));
}

TEST_F(WindowTest, UnknownSwitchIsTracedAndIgnored) {
  Serve(demo_package_);
  auto installer = Start({"-nosuchswitch=1"});
  ASSERT_FALSE(WaitWindow("MainWnd").empty());
  EXPECT_TRUE(installer->WaitTrace("unknown switch -nosuchswitch is ignored"));
  ASSERT_TRUE(ClickControl(FindWindow("MainWnd"), kMain, L"closebtn", 0));
  const std::string exit_tip = WaitWindow("ExitTipWnd");
  ASSERT_FALSE(exit_tip.empty());
  ASSERT_TRUE(ClickControl(exit_tip, L"ExitTipWnd.xml", L"okBtn"));  // "是"
  EXPECT_EQ(0, installer->Wait());
}

TEST_F(WindowTest, ACrashIsReportedByTheNextRun) {
  Serve(demo_package_);
  auto crashed = Start();
  ASSERT_FALSE(WaitWindow("MainWnd").empty());
  kill(crashed->pid(), SIGSEGV);
  EXPECT_EQ(128 + SIGSEGV, crashed->Wait());
  EXPECT_TRUE(fs::exists(Root() / "tmp" / "~KavrinTemp.92482B06FB471E17" / "VanteloInstaller.crashed"));
  // The next run (here a silent one that fails at once) sends the crash.
  Installer next(program_, Root(),
                 {"-silent", "-downloadurl=http://127.0.0.1:9/software/222", "-analyticsurl=" + collector_.url(),
                  "-installdir=" + (Root() / "next").string()},
                 Root() / "next.txt");
  EXPECT_EQ(4, next.Wait(120s)) << next.Trace();
  EXPECT_TRUE(WaitEvent("崩溃退出")) << ::testing::PrintToString(Events());
  EXPECT_FALSE(fs::exists(Root() / "tmp" / "~KavrinTemp.92482B06FB471E17" / "VanteloInstaller.crashed"));
}

}  // namespace
