// Real windows under a private Xvfb, driven with xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "posix/xvfb_environment.h"
#include "skin/sequence_controls.h"
#include "skin/skin_archive.h"
#include "skin/skin_resource.h"
#include "skin/skin_frame.h"
#include "skinui/container.h"
#include "skinui/controls.h"
#include "skinui/edit.h"
#include "skinui/pump_messages.h"
#include "utils/text.h"

// The process environment, handed to every spawned child.
extern char** environ;

namespace {

using namespace skinui;

using vantelo_testing::XvfbEnvironment;

// How long a test waits for something that must happen: generous, so that a
// machine busy with other work still gets there. Waits end as soon as the
// condition holds, so a passing test never waits this long.
constexpr int kPatienceMs = 60000;

// Dispatches messages until |done| holds or |ms| pass; true when done.
bool PumpUntil(const std::function<bool()>& done, int ms = kPatienceMs) {
  // The condition is checked before each message and once more after the deadline, so a condition
  // met during the last dispatch still counts.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  Message msg;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    if (PeekMessage(msg)) {
      DispatchMessage(msg);
    } else {
      // A short sleep when the queue is empty keeps the wait from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return done();
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer into |args|, which outlives the spawn. posix_spawnp searches PATH for
  // argv[0] and returns -1 if the spawn fails.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Runs xdotool with |args| while the windows keep handling their messages.
bool Xdotool(const std::vector<std::string>& args) {
  // xdotool reads its text in the locale it runs in: Chinese needs UTF-8,
  // whatever locale the person running the tests has.
  std::vector<std::string> full{"env", "LC_ALL=C.UTF-8", "xdotool"};
  // The env prefix sets the locale for xdotool alone, not for the test process.
  full.insert(full.end(), args.begin(), args.end());
  pid_t pid = Spawn(full);
  if (pid < 0) return false;
  int status = -1;
  // Windows keep dispatching while xdotool runs, so the events it generates are handled. If it
  // never exits, status stays -1, which does not count as exited, and the call answers false.
  PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  // Always pumps for 60 ms, because the condition never holds.
  PumpUntil([] { return false; }, 60);  // let the resulting events arrive
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Num(int v) { return std::to_string(v); }

class TestWindow : public CSkinFrame {
 public:
  explicit TestWindow(const std::wstring& skin)
      : CSkinFrame(SkinWindowInfo{4, 147, L"", skin, skin.substr(0, skin.rfind(L'.'))}) {}
  CControlUI* CreateSkinControl(const std::wstring& name) override {
    if (Utils::EqualsIgnoreCase(name, L"SequenceLabel")) return new CSequenceLabelUI;
    return nullptr;
  }
  void OnNotify(SkinNotify& msg) override {
    // The hook runs first, then the note is recorded as "type:sender", for example "click:okBtn"
    // or "timer:" when the sender's name is empty.
    if (on_notify) on_notify(msg);
    notes.push_back(Utils::WideToUtf8(msg.type) + ":" +
                    (msg.sender ? Utils::WideToUtf8(msg.sender->GetName()) : ""));
    CSkinFrame::OnNotify(msg);
  }
  void OnControlClick(SkinNotify& msg) override {
    if (on_click) on_click(msg);
    CSkinFrame::OnControlClick(msg);
  }
  intptr_t HandleAppMessage(uint32_t message, uintptr_t wParam, intptr_t lParam,
                            bool& handled) override {
    // Only this message is recorded and marked handled; every message answers 0.
    if (message == kWmUser + 1000) {
      posted.push_back(static_cast<int>(wParam));
      handled = true;
    }
    return 0;
  }
  bool Has(const std::string& note) const {
    for (const std::string& n : notes) {
      if (n == note) return true;
    }
    return false;
  }
  std::vector<std::string> notes;
  std::vector<int> posted;
  std::function<void(SkinNotify&)> on_click;
  std::function<void(SkinNotify&)> on_notify;
};

// Ends a modal run that the test failed to end, so nothing hangs.
class Watchdog {
 public:
  Watchdog(WindowHandle window, int seconds)
      : thread_([this, window, seconds] {
          // Checks stop_ every 100 ms, so the destructor's join waits at most about that long.
          // stop_ is declared before thread_, so it is set before the thread starts.
          for (int i = 0; i < seconds * 10 && !stop_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          // Posting close to the window makes a forgotten modal run return, so the test fails
          // instead of hanging.
          if (!stop_) PostMessage(window, kWmClose, 99, 0);
        }) {}
  ~Watchdog() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SkinWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (XvfbEnvironment::display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    // Runs once per process, because a second Initialize answers false. Passing false allows the
    // shadow without translucency.
    static bool once = [] {
      // Xvfb has no compositor; the shadow window is wanted here anyway.
      CSkinShadow::Initialize(false);
      return true;
    }();
    (void)once;
  }
};

// Uses integer halves, so an odd width rounds toward the left.
skinui::Point Centre(const Rect& r) { return Point{r.left + r.width() / 2, r.top + r.height() / 2}; }

struct SkinCase {
  const wchar_t* file;
  Size size;
  const wchar_t* button;  // a button to click
  Point drag_from;        // a point of the caption band off the buttons (client)
};

TEST_F(SkinWindowTest, EverySkinOpensDragsClicksIgnoresEscapeAndClosesWithAltF4) {
  const SkinCase cases[] = {
      {L"MainWnd.xml", {600, 400}, L"defaultInstallBtn", {300, 15}},
      {L"ExitTipWnd.xml", {360, 180}, L"okBtn", {200, 15}},
      {L"InstalledPathTipWnd.xml", {360, 180}, L"okBtn", {200, 15}},
      {L"NetworkTipWnd.xml", {360, 180}, L"cancelBtn", {200, 15}},
      {L"MessageBox1Wnd.xml", {360, 180}, L"closebtn", {200, 15}},
      {L"MessageBox2Wnd.xml", {360, 180}, L"closebtn", {200, 15}},
  };
  for (const SkinCase& c : cases) {
    const std::string where = Utils::WideToUtf8(c.file);
    TestWindow w(c.file);
    // closebtn would close the window: count its clicks without closing.
    ASSERT_TRUE(w.Create(kNoWindow, L"test", kWsVisible | kWsOverlappedWindow, 0)) << where;
    w.CenterWindow();
    ASSERT_TRUE(w.skin_loaded()) << where;
    // Waits for the first paint, which also lays out the controls the test uses below.
    ASSERT_TRUE(PumpUntil([&] { return !w.framebuffer().empty(); })) << where << ": painted";
    const Rect start = w.GetWindowRect();
    EXPECT_EQ(start.width(), c.size.cx) << where;
    EXPECT_EQ(start.height(), c.size.cy) << where;
    EXPECT_FALSE(w.GetRegion().empty()) << where << ": rounded region";

    // The shadow: 12 px larger, at (left - 5, top - 5).
    CNativeWindow* shadow = FromHandle(w.shadow().window());
    ASSERT_NE(shadow, nullptr) << where;
    // Width w + 2 size = w + 12 means size 6. Left at left + x_offset - size = left - 5 then means
    // x_offset 1 at scale 1.
    ASSERT_TRUE(PumpUntil([&] { return shadow->GetWindowRect().width() == c.size.cx + 12; }))
        << where;
    EXPECT_EQ(shadow->GetWindowRect().left, start.left - 5) << where;
    EXPECT_EQ(shadow->GetWindowRect().top, start.top - 5) << where;

    // Drag by the caption band.
    const int x0 = start.left + c.drag_from.x, y0 = start.top + c.drag_from.y;
    // Presses, moves in two steps and releases, for a total drag of (+40, +30).
    ASSERT_TRUE(Xdotool({"mousemove", Num(x0), Num(y0), "mousedown", "1", "mousemove",
                         Num(x0 + 20), Num(y0 + 10), "mousemove", Num(x0 + 40), Num(y0 + 30),
                         "mouseup", "1"}));
    PumpUntil([&] { return w.GetWindowRect().left == start.left + 40; });
    EXPECT_EQ(w.GetWindowRect().left, start.left + 40) << where << ": dragged";
    EXPECT_EQ(w.GetWindowRect().top, start.top + 30) << where;
    // The shadow is moved by its handling of the owner's move message.
    EXPECT_EQ(shadow->GetWindowRect().left, start.left + 40 - 5) << where << ": shadow follows";

    // A click on a button raises "click" (and, for closebtn, asks to close
    // with code 1).
    const Rect moved = w.GetWindowRect();
    CControlUI* button = w.FindControl(c.button);
    ASSERT_NE(button, nullptr) << where;
    const Point b = Centre(button->GetPos());
    // Control positions are client coordinates, so they are added to the window's corner.
    ASSERT_TRUE(Xdotool({"mousemove", Num(moved.left + b.x), Num(moved.top + b.y), "click", "1"}));
    PumpUntil([&] { return w.Has("click:" + Utils::WideToUtf8(c.button)); });
    EXPECT_TRUE(w.Has("click:" + Utils::WideToUtf8(c.button))) << where;
    // A click on closebtn may close the window, after which its rectangle cannot be read.
    if (IsWindow(w.GetHWND())) {
      EXPECT_EQ(w.GetWindowRect().left, moved.left) << where << ": a button does not drag";
    }

    if (IsWindow(w.GetHWND())) {
      // Escape does nothing.
      ASSERT_TRUE(Xdotool({"key", "Escape"}));
      EXPECT_TRUE(IsWindow(w.GetHWND())) << where << ": Escape";
      // Alt+F4 ends the modal run with code 0.
      pid_t pid = Spawn({"xdotool", "sleep", "0.3", "key", "alt+F4"});
      ASSERT_GT(pid, 0);
      Watchdog dog(w.GetHWND(), kPatienceMs / 1000);
      EXPECT_EQ(w.ShowModal(), 0u) << where << ": Alt+F4";
      // Reaps the xdotool child whatever the modal result was.
      waitpid(pid, nullptr, 0);
    } else {
      // Only closebtn may have closed the window by this point.
      EXPECT_EQ(c.button, std::wstring(L"closebtn")) << where;
    }
    EXPECT_FALSE(IsWindow(w.GetHWND())) << where;
    // Destroying the owner destroys the shadow popup with it.
    EXPECT_EQ(FromHandle(w.shadow().window()), nullptr) << where << ": the shadow goes too";
  }
}

TEST_F(SkinWindowTest, ModalDialogDisablesOwnerWhilePostedMessagesStillArrive) {
  TestWindow owner(L"MainWnd.xml");
  ASSERT_TRUE(owner.Create(kNoWindow, L"main", kWsVisible | kWsOverlappedWindow, 0));
  owner.CenterWindow();
  ASSERT_TRUE(PumpUntil([&] { return !owner.framebuffer().empty(); }));

  TestWindow dialog(L"ExitTipWnd.xml");
  ASSERT_TRUE(dialog.Create(owner.GetHWND(), L"dialog", kWsVisible | kWsOverlappedWindow, 0));
  dialog.CenterWindow();
  ASSERT_TRUE(PumpUntil([&] { return !dialog.framebuffer().empty(); }));
  const Rect o = owner.GetWindowRect(), d = dialog.GetWindowRect();
  // Integer halves: a 600-wide owner and a 360-wide dialog give an offset of 120.
  EXPECT_EQ(d.left, o.left + (o.width() - d.width()) / 2) << "centred over the owner";
  EXPECT_EQ(d.top, o.top + (o.height() - d.height()) / 2);

  bool owner_enabled_during = true;
  std::vector<int> posted_during;
  dialog.on_click = [&](SkinNotify& msg) {
    if (msg.sender->GetName() == L"okBtn") {
      // Captured inside the modal run, before Close ends it and the owner is enabled again.
      owner_enabled_during = owner.IsWindowEnabled();
      posted_during = owner.posted;
      // 7 becomes ShowModal's result, checked below.
      dialog.Close(7);
    }
  };
  // Once the dialog runs: a worker posts to the owner; when the owner has
  // handled the posts, xdotool clicks the owner's custom-install button
  // (outside the dialog) and then the dialog's okBtn.
  CControlUI* install = owner.FindControl(L"customeBtn");
  CControlUI* ok = dialog.FindControl(L"okBtn");
  const Point pi = Centre(install->GetPos()), po = Centre(ok->GetPos());
  std::thread worker;
  pid_t pid = -1;
  dialog.on_notify = [&](SkinNotify& msg) {
    // The first timer tick starts the worker. Later ticks wait until the owner has handled all
    // three posts, then stop the timer and spawn xdotool exactly once, guarded by pid < 0.
    if (msg.type != L"timer") return;
    if (!worker.joinable()) {
      worker = std::thread([h = owner.GetHWND()] {
        for (int i = 1; i <= 3; ++i) PostMessage(h, kWmUser + 1000, static_cast<uintptr_t>(i), 0);
      });
    } else if (pid < 0 && owner.posted.size() == 3) {
      dialog.manager().KillTimer(dialog.manager().GetRoot(), 1);
      // The owner's button lies outside the dialog, so its click tests whether the disabled owner
      // ignores input. After 0.2 s, the dialog's okBtn ends the run.
      pid = Spawn({"xdotool", "mousemove", Num(o.left + pi.x), Num(o.top + pi.y), "click", "1",
                   "sleep", "0.2", "mousemove", Num(d.left + po.x), Num(d.top + po.y), "click", "1"});
    }
  };
  dialog.manager().SetTimer(dialog.manager().GetRoot(), 1, 20);
  uint32_t result;
  {
    // The scope makes the watchdog join right after the modal run, before the checks.
    Watchdog dog(dialog.GetHWND(), kPatienceMs / 1000);
    result = dialog.ShowModal();
  }
  // The worker may never have started if no timer tick arrived.
  if (worker.joinable()) worker.join();
  ASSERT_GT(pid, 0);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(result, 7u);
  EXPECT_FALSE(owner_enabled_during);
  EXPECT_EQ(posted_during, (std::vector<int>{1, 2, 3})) << "handled while the dialog ran";
  EXPECT_FALSE(owner.Has("click:customeBtn")) << "the disabled owner ignores clicks";
  EXPECT_TRUE(owner.IsWindowEnabled()) << "enabled again";
  EXPECT_FALSE(IsWindow(dialog.GetHWND()));
  EXPECT_TRUE(IsWindow(owner.GetHWND()));
}

TEST_F(SkinWindowTest, QuitEndsTheModalRunAndIsPostedAgain) {
  TestWindow w(L"MessageBox1Wnd.xml");
  ASSERT_TRUE(w.Create(kNoWindow, L"q", kWsVisible | kWsOverlappedWindow, 0));
  w.on_notify = [&w](SkinNotify& msg) {
    if (msg.type != L"timer") return;
    w.manager().KillTimer(w.manager().GetRoot(), 1);
    // Quit code 5 is checked after the modal run.
    PostQuitMessage(5);
  };
  w.manager().SetTimer(w.manager().GetRoot(), 1, 20);
  {
    Watchdog dog(w.GetHWND(), kPatienceMs / 1000);
    // The quit ends the modal loop without closing the window.
    EXPECT_EQ(w.ShowModal(), 0u) << "no WM_CLOSE was taken";
  }
  EXPECT_TRUE(IsWindow(w.GetHWND()));
  Message msg;
  // ShowModal posts the quit again, so the outer loop still finds it with its code.
  ASSERT_TRUE(PumpUntil([&] { return PeekMessage(msg) && msg.message == kWmQuit; }));
  EXPECT_EQ(msg.wParam, 5u);
}

TEST_F(SkinWindowTest, MinimisingHidesTheShadowAndRestoringShowsIt) {
  TestWindow w(L"NetworkTipWnd.xml");
  ASSERT_TRUE(w.Create(kNoWindow, L"m", kWsVisible | kWsOverlappedWindow, 0));
  ASSERT_TRUE(PumpUntil([&] { return !w.framebuffer().empty(); }));
  CNativeWindow* shadow = FromHandle(w.shadow().window());
  ASSERT_NE(shadow, nullptr);
  EXPECT_TRUE(shadow->IsVisible());
  // The minimise button of the skin would do the same; NetworkTipWnd has none.
  SendMessage(w.GetHWND(), kWmSysCommand, kScMinimize, 0);
  EXPECT_FALSE(shadow->IsVisible());
  EXPECT_FALSE(w.shadow().IsVisible());
  // Restoring sends a size message that is neither maximised nor minimised, and the shadow shows
  // again.
  w.Restore();
  EXPECT_TRUE(shadow->IsVisible());
  w.DestroyWindow();
  EXPECT_EQ(FromHandle(w.shadow().window()), nullptr);
}

TEST_F(SkinWindowTest, ShowShadowTrueIgnoresCaseAndRefusedValuesKeepDefaults) {
  // Falls back to the current directory when the variable is unset.
  const char* bin = std::getenv("VANTELO_BINARY_DIR");
  std::ifstream in(std::string(bin ? bin : ".") + "/installer/src/skin/testdata/fixture.7z",
                   std::ios::binary);
  std::vector<uint8_t> fixture((std::istreambuf_iterator<char>(in)), {});
  // Replaces the linked skin package with the fixture until the end of this test.
  ASSERT_TRUE(SkinPackage::OpenFromMemory(fixture.data(), fixture.size()));
  {
    TestWindow yes(L"shadowYes.xml");
    ASSERT_TRUE(yes.Create(kNoWindow, L"y", kWsVisible | kWsOverlappedWindow, 0));
    // Only a case-insensitive "true" enables the shadow; "yes" leaves no shadow window.
    EXPECT_EQ(yes.shadow().window(), kNoWindow) << "\"yes\" is not true";
    TestWindow upper(L"shadowTrue.xml");
    ASSERT_TRUE(upper.Create(kNoWindow, L"t", kWsVisible | kWsOverlappedWindow, 0));
    ASSERT_NE(upper.shadow().window(), kNoWindow) << "\"TRUE\" counts";
    const ShadowParams& p = upper.shadow().params();
    EXPECT_EQ(p.size, 6);
    // Refused values leave the defaults in place, while accepted ones in the same markup are kept.
    EXPECT_EQ(p.sharpness, 5) << "25 is refused";
    EXPECT_EQ(p.darkness, 150) << "300 is refused";
    EXPECT_EQ(p.x_offset, 2);
    EXPECT_EQ(p.y_offset, 3);
    EXPECT_EQ(p.color, 0xFFEDF0F4u);
    ASSERT_TRUE(PumpUntil([&] { return !upper.framebuffer().empty(); }));
    const Rect r = upper.GetWindowRect();
    CNativeWindow* shadow = FromHandle(upper.shadow().window());
    // Left is r.left + x_offset - size, and the size grows by 2 size in each direction, as
    // MakeShadowBitmap and Update compute.
    EXPECT_EQ(shadow->GetWindowRect(), (Rect{r.left + 2 - 6, r.top + 3 - 6, r.right + 2 + 6,
                                              r.bottom + 3 + 6}));
  }
  // Back to the package linked into the program for the other tests.
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Reopens the package from the resource so the tests that follow see the usual skins.
  ASSERT_TRUE(FindSkinResource(kSkinResourceId, kSkinResourceType, &data, &size));
  ASSERT_TRUE(SkinPackage::OpenFromMemory(data, size));
}

TEST_F(SkinWindowTest, TypingIntoTheEditIncludingChinese) {
  TestWindow w(L"MainWnd.xml");
  ASSERT_TRUE(w.Create(kNoWindow, L"main", kWsVisible | kWsOverlappedWindow, 0));
  w.CenterWindow();
  ASSERT_TRUE(PumpUntil([&] { return !w.framebuffer().empty(); }));
  auto* tabs = static_cast<CTabLayoutUI*>(w.FindControl(L"mainTabLt")->GetInterface(L"TabLayout"));
  tabs->SelectItem(1);
  EXPECT_TRUE(w.Has("tabselect:mainTabLt"));
  // The edit only has its laid-out width after the newly selected tab is arranged.
  PumpUntil([&] { return w.FindControl(L"installDirEdit")->GetPos().width() == 340; });
  auto* edit = static_cast<CEditUI*>(w.FindControl(L"installDirEdit")->GetInterface(L"Edit"));
  edit->SetText(L"D:\\Soft");
  const Rect r = w.GetWindowRect();
  const Point e = Centre(edit->GetPos());
  ASSERT_TRUE(Xdotool({"mousemove", Num(r.left + e.x), Num(r.top + e.y), "click", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return edit->IsFocused(); }));
  // End plus four BackSpaces turn "D:\Soft" into "D:\".
  ASSERT_TRUE(Xdotool({"key", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace"}));
  // xdotool maps each Chinese letter to a spare key code for the moment of its
  // key press; the delay gives a busy window time to read the key before the
  // next letter takes that code.
  ASSERT_TRUE(Xdotool({"type", "--delay", "150", "Apps安装"}));
  PumpUntil([&] { return edit->GetText() == L"D:\\Apps安装"; });
  EXPECT_EQ(edit->GetText(), L"D:\\Apps安装");
  // Home then Delete removes "D"; shift+Right selects ":" and Delete removes it, leaving
  // "\Apps安装".
  ASSERT_TRUE(Xdotool({"key", "Home", "Delete", "shift+Right", "Delete"}));
  PumpUntil([&] { return edit->GetText() == L"\\Apps安装"; });
  EXPECT_EQ(edit->GetText(), L"\\Apps安装");
}

TEST_F(SkinWindowTest, TimersPostingAndPumpMessages) {
  TestWindow w(L"ExitTipWnd.xml");
  ASSERT_TRUE(w.Create(kNoWindow, L"t", kWsVisible | kWsOverlappedWindow, 0));
  CControlUI* root = w.manager().GetRoot();
  // Timer 10 on the root every 30; its note reads "timer:" because the root's name is empty.
  w.manager().SetTimer(root, 10, 30);
  ASSERT_TRUE(PumpUntil([&] { return w.Has("timer:"); })) << "a timer on the root fires";
  w.manager().KillTimer(root, 10);
  // Queued notifications from another thread arrive on this one.
  std::thread([&] { w.manager().SendNotify(root, L"checknet", 1, 0, true); }).join();
  EXPECT_TRUE(PumpUntil([&] { return w.Has("checknet:"); }));

  // PumpMessages stops by time while the window lives...
  const auto t0 = std::chrono::steady_clock::now();
  // Posts 30 messages about 10 ms apart, so the queue stays busy for about 300 ms while
  // PumpMessages runs.
  std::thread ticker([h = w.GetHWND()] {
    for (int i = 0; i < 30; ++i) {
      PostMessage(h, kWmUser + 1000, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // While the window lives, PumpMessages answers true, and it takes at least 100 ms.
  EXPECT_TRUE(Utils::PumpMessages(w.GetHWND()));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  ticker.join();
  // ...and at a quit message, which it posts again.
  PostQuitMessage(3);
  // A pending quit makes it answer false, and the quit is posted again for the check below.
  EXPECT_FALSE(Utils::PumpMessages(w.GetHWND()));
  Message msg;
  ASSERT_TRUE(PumpUntil([&] { return PeekMessage(msg) && msg.message == kWmQuit; }));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(SkinWindowTest, MissingSkinShowsTheLoadFailureAndExitsWithOne) {
  const char* bin = std::getenv("VANTELO_BINARY_DIR");
  const std::string viewer = std::string(bin ? bin : ".") + "/tools/skin_viewer/skin_viewer";
  if (access(viewer.c_str(), X_OK) != 0) GTEST_SKIP() << "skin_viewer not built";
  pid_t pid = Spawn({viewer, "NoSuchWnd.xml"});
  ASSERT_GT(pid, 0);
  // The message box is a window titled "SkinUI"; Return closes it.
  pid_t key = Spawn({"sh", "-c",
                     "w=$(xdotool search --sync --name '^SkinUI$' | head -n1) && "
                     "xdotool key --window \"$w\" Return"});
  int status = -1;
  // Polls every 50 ms for up to kPatienceMs.
  for (int i = 0; i < kPatienceMs / 50 && waitpid(pid, &status, WNOHANG) != pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // status stays -1 if the viewer never exited; it is killed and reaped, and the ASSERT below
  // fails.
  if (!WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // The helper may still be waiting for a window that never appeared.
  kill(key, SIGKILL);
  waitpid(key, nullptr, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Registered during static initialisation so Xvfb runs before any test; gtest takes ownership of
// the environment.
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace
