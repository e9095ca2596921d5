/*
 * Tests InstallSession through a recording face. Most tests feed reports straight into
 * HandleReport and check what reaches the face: the progress percents and texts, the failures and
 * their messages, the finish values and the install record. Others check Begin's folder checks and
 * the removal of the folders it made, and one runs a whole install against a local server with the
 * demo package. SetUp gives each test its own home and temp folders through environment variables
 * and clears the two registry values, so no earlier installation is seen. RecordingFace queues
 * posted events under a mutex, and RunUntilEnd hands them to the session on the test thread, so
 * each face callback can be checked against the thread that built the face.
 */
#include "session/install_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "download/downloader.h"
#include "pipeline/report_codes.h"
#include "test_servers.h"
#include "test_env.h"
#include "utils/md5.h"
#include "utils/path.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tells the platform by its path separator; this picks the environment variables in SetUp and
// whether a server that fails to start skips the test.
constexpr bool kWindows = Utils::kPathSeparator == L'\\';
constexpr char kPackageName[] = "VanteloPDFconverter_setup.exe";

using vantelo_testing::SetEnv;

// Converts the narrow path with the ANSI code page. The test of non-ANSI folder names therefore
// builds its wide path with Utils::JoinPath instead.
std::wstring W(const fs::path& path) { return Utils::ToWide(path.string(), Utils::kCodePageAnsi); }

// A face that records what the session tells it, and checks that the session
// calls it on the face's thread only (Post aside).
class RecordingFace : public SessionFace {
 public:
  // Workers call this, perhaps two at once, so the queue and the counter sit under the mutex;
  // notify_one wakes RunUntilEnd.
  void Post(PipelineEvent event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted so the whole-install test can show that reports did come from worker threads.
    if (std::this_thread::get_id() != thread_) ++posts_from_workers_;
    queue_.push_back(std::move(event));
    ready_.notify_one();
  }
  void OnStarted() override {
    CheckThread();
    calls.push_back(L"started");
  }
  void OnProgress(const SessionProgress& progress) override {
    CheckThread();
    progress_.push_back(progress);
  }
  void OnFailure(const SessionFailure& failure) override {
    CheckThread();
    failures.push_back(failure);
    calls.push_back(L"failure");
  }
  void OnMessage(const std::wstring& text) override {
    CheckThread();
    calls.push_back(L"message " + text);
  }
  void OnFinished(const SessionFinish& finish) override {
    CheckThread();
    finishes.push_back(finish);
    calls.push_back(L"finished");
  }

  // Hands posted events to |session| on this thread until a failure or the
  // finish arrives; false when none came within the (generous) deadline.
  bool RunUntilEnd(InstallSession& session) {
    // One deadline for the whole loop, not one per event.
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    // Ends seen so far: the loop stops at the next failure or finish, so a call made after an
    // earlier end still waits for a new one.
    const size_t ends = failures.size() + finishes.size();
    while (failures.size() + finishes.size() == ends) {
      std::unique_lock<std::mutex> lock(mutex_);
      // With the predicate, wait_until returns false only when the queue is still empty at the
      // deadline.
      if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
      PipelineEvent event = std::move(queue_.front());
      queue_.pop_front();
      // Released before HandleReport. Workers must be able to post while the event is handled, and
      // a Begin called from a face callback posts on this thread, which would deadlock on the
      // non-recursive mutex.
      lock.unlock();
      session.HandleReport(event);
    }
    return true;
  }

  std::vector<int> Percents() const {
    std::vector<int> out;
    for (const auto& p : progress_) out.push_back(p.percent);
    return out;
  }
  const std::vector<SessionProgress>& progress() const { return progress_; }
  // Locked because workers write the counter.
  int posts_from_workers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_from_workers_;
  }
  // Written only by the face-thread callbacks, so it needs no lock.
  bool wrong_thread() const { return wrong_thread_; }

  std::vector<std::wstring> calls;
  std::vector<SessionFailure> failures;
  std::vector<SessionFinish> finishes;

 private:
  void CheckThread() {
    if (std::this_thread::get_id() != thread_) wrong_thread_ = true;
  }

  // Taken when the fixture builds the face, on the test's thread, which is the thread the tests
  // call the session from.
  const std::thread::id thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<PipelineEvent> queue_;
  std::vector<SessionProgress> progress_;
  int posts_from_workers_ = 0;
  bool wrong_thread_ = false;
};

// Every test has its own home: the records, the desktop and the temp folder
// live below it.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so it is read once, before the first test points TMPDIR below its own root;
    // otherwise later roots would nest inside an earlier test's tmp.
    static const fs::path base = fs::temp_directory_path();  // before TMPDIR moves below
    root_ = base / ("vantelo_session_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears anything an earlier run left under this test's name.
    fs::remove_all(root_);
    for (const char* sub : {"home", "tmp"}) fs::create_directories(root_ / sub);
    if (kWindows) {
      SetEnv("USERPROFILE", (root_ / "home").string());
      SetEnv("APPDATA", (root_ / "home" / "appdata").string());
    } else {
      SetEnv("HOME", (root_ / "home").string());
      SetEnv("XDG_CONFIG_HOME", (root_ / "home" / "config").string());
      SetEnv("XDG_DATA_HOME", (root_ / "home" / "data").string());
      SetEnv("TMPDIR", (root_ / "tmp").string());
    }
    // Under Wine the registry is the prefix's own: the two values are cleared.
    Utils::WriteRegString(kInstallPathValue, L"");
    Utils::WriteRegString(kUninstallEpValue, L"");
    // The download fills 70% of the bar, so the install has the remaining 30 points.
    options_.download_scale = 0.7;
    options_.request.inst_cmd = L"-startupstyle=NonStartup";
  }
  void TearDown() override {
    Utils::WriteRegString(kInstallPathValue, L"");
    Utils::WriteRegString(kUninstallEpValue, L"");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Leaves the cause as kNone and the detail empty; cases that need them build a PipelineEvent
  // with braces instead.
  static PipelineEvent Event(int32_t code, double value = 0, std::wstring text = L"") {
    return {code, value, std::move(text)};
  }

  fs::path root_;
  SessionOptions options_;
  RecordingFace face_;
};

// The window's whole report table, fed straight in as the face would.
TEST_F(Session, ReportTable) {
  // No Begin: the reports reach HandleReport directly, as the face would pass them.
  InstallSession session(options_, face_);
  session.HandleReport(Event(DL_CODE_START, 1));
  // Half the download with scale 0.7: 0.5 * 0.7 = 0.35, shown as 35.
  session.HandleReport(Event(DL_CODE_PROGRESS, 0.5));
  const SessionProgress& half = face_.progress().back();
  EXPECT_EQ(SessionStage::kDownloading, half.stage);
  EXPECT_EQ(35, half.percent);
  EXPECT_FALSE(half.long_wait);
  EXPECT_EQ(L"正在安装中:35%，请稍候...", half.text);
  session.HandleReport(Event(DL_CODE_SUCCESS, 0, L"LibCurl"));
  EXPECT_EQ(SessionStage::kDownloaded, face_.progress().back().stage);
  // A finished download puts the bar at the whole download share: 70.
  EXPECT_EQ(70, face_.progress().back().percent);

  // Install reports of 0 move the bar by 4 or 5 until it stands at 98.
  session.HandleReport(Event(IST_CODE_START));
  const size_t before = face_.progress().size();
  // The pseudo-progress is capped at 0.95 of the install's 30 points: 70 + 28.5 = 98.5, shown as
  // 98, which the last two reports repeat.
  for (int i = 0; i < 8; ++i) session.HandleReport(Event(IST_CODE_PROGRESS, 0));
  const std::vector<int> percents = face_.Percents();
  EXPECT_EQ((std::vector<int>{74, 78, 83, 88, 92, 97, 98, 98}),
            std::vector<int>(percents.begin() + static_cast<long>(before), percents.end()));

  session.HandleReport(Event(IST_INFO_MESSAGE, 0, L"包里的话"));
  EXPECT_EQ(L"message 包里的话", face_.calls.back());

  // A failure with the bar at 70 or more resets it; the next one does not.
  session.HandleReport(Event(IST_CODE_FAIL, 1000, L"磁盘已满"));
  session.HandleReport(Event(IST_CODE_FAIL, 0, L""));
  ASSERT_EQ(2u, face_.failures.size());
  EXPECT_EQ(FailureKind::kPackageInstall, face_.failures[0].kind);
  EXPECT_EQ(1000, face_.failures[0].code);
  EXPECT_TRUE(face_.failures[0].reset_progress);
  EXPECT_EQ(L"磁盘已满", FailureMessage(face_.failures[0]));
  EXPECT_FALSE(face_.failures[1].reset_progress);
  EXPECT_EQ(L"安装失败", FailureMessage(face_.failures[1]));

  // Both uninstaller codes map to kUninstall, whose message asks the user to close the running
  // product.
  for (int32_t code : {UNIST_CODE_FAIL, UNIST_CODE_ERROR}) {
    session.HandleReport(Event(code, 1, L"x"));
    EXPECT_EQ(FailureKind::kUninstall, face_.failures.back().kind);
    EXPECT_EQ(L"安装程序检测到VanteloPDF转换器\r\n正在运行，请退出程序后再安装", FailureMessage(face_.failures.back()));
  }

  // The download's cause is the one its failure carries, whatever the texts
  // before it say.
  session.HandleReport(Event(DL_CODE_REASON, 0, L"curl文件md5校验失败"));
  session.HandleReport(Event(kSessionCodeDownloadDiagnosis, 20, L"1.code=0"));
  session.HandleReport({DL_CODE_FAIL, 0, L"LibCurl", DownloadCause::kCertificate});
  EXPECT_EQ(FailureKind::kDownload, face_.failures.back().kind);
  EXPECT_EQ(DownloadCause::kCertificate, face_.failures.back().cause);
  session.HandleReport(Event(kSessionCodeSizeFailure, 404));
  session.HandleReport({DL_CODE_FAIL, -998, L"LibCurl", DownloadCause::kNotFound});
  EXPECT_EQ(DownloadCause::kNotFound, face_.failures.back().cause);
  // A child that could not start: the failure says why.
  session.HandleReport({IST_CODE_FAIL, kFailValueStart, L"", DownloadCause::kNone, L"the package could not be started: x"});
  EXPECT_EQ(L"the package could not be started: x", face_.failures.back().detail);

  // Codes that change nothing.
  const size_t calls = face_.calls.size();
  const size_t shown = face_.progress().size();
  // A retry, the uninstaller path, 5001, an uninstall success and an unknown code: none calls the
  // face or adds progress.
  for (int32_t code : std::initializer_list<int32_t>{DL_CODE_RETRY, IST_INFO_UNINSTALL_EXE, 5001, UNIST_CODE_SUCCESS, 4242})
    session.HandleReport(Event(code, 7, L"y"));
  EXPECT_EQ(calls, face_.calls.size());
  EXPECT_EQ(shown, face_.progress().size());

  // The finish carries the package's delays and start-up style.
  const fs::path folder = root_ / "Programs" / "VanteloPDFconverter";
  fs::create_directories(folder);
  // Paths arrive with a trailing carriage return; the finish and the record hold them without it.
  session.HandleReport(Event(IST_INFO_INSTALL_PATH, 0, W(folder) + L"\r"));
  session.HandleReport(Event(IST_INFO_EXE_PATH, 0, W(folder / "pdfConverterInternal.exe") + L"\r"));
  // Style 2 gives kUserStartup. A bring-to-front delay of 0 turns that timer off, and the package
  // asks to auto-close after 5000 ms.
  session.HandleReport(Event(IST_INFO_STARTUP_STYLE, 2));
  session.HandleReport(Event(IST_INFO_TOP_SHOW_DETENTION, 0));
  session.HandleReport(Event(IST_INFO_FINISH_CLOSE_DETENTION, 5000));
  session.HandleReport(Event(IST_CODE_SUCCESS));
  ASSERT_EQ(1u, face_.finishes.size());
  EXPECT_EQ(W(folder), face_.finishes[0].install_folder);
  EXPECT_EQ(W(folder / "pdfConverterInternal.exe"), face_.finishes[0].program_path);
  EXPECT_EQ(StartupStyle::kUserStartup, face_.finishes[0].startup_style);
  EXPECT_EQ(0u, face_.finishes[0].bring_to_front_ms);
  EXPECT_EQ(5000u, face_.finishes[0].auto_close_ms);
  EXPECT_EQ(100, face_.progress().back().percent);
  EXPECT_EQ(SessionStage::kInstalled, face_.progress().back().stage);
  unsigned long type = 0;
  std::wstring recorded;
  // A success writes the install folder to the registry value that Open reads.
  ASSERT_TRUE(Utils::ReadRegString(kInstallPathValue, type, recorded));
  EXPECT_EQ(W(folder), recorded);
  EXPECT_FALSE(face_.wrong_thread());
}

// With no info reports, the finish keeps the defaults: 3000 ms, 4294967295 ms and kNonStartup.
TEST_F(Session, FinishDelaysDefaultWithoutTheirReports) {
  InstallSession session(options_, face_);
  session.HandleReport(Event(IST_CODE_SUCCESS));
  ASSERT_EQ(1u, face_.finishes.size());
  EXPECT_EQ(3000u, face_.finishes[0].bring_to_front_ms);
  EXPECT_EQ(4294967295u, face_.finishes[0].auto_close_ms);
  EXPECT_EQ(StartupStyle::kNonStartup, face_.finishes[0].startup_style);
}

TEST(SessionText, ProgressTextSwitchesAfterAMinute) {
  EXPECT_EQ(L"正在安装中:0%，请稍候...", InstallSession::ProgressText(0, false));
  EXPECT_EQ(L"正在安装中:74%，请耐心等待...", InstallSession::ProgressText(74, true));
}

// Each bad folder fails at once: no failure reaches the face, the session stays idle, and nothing
// is created under "made". The 280-character name is over the length limit.
TEST_F(Session, BeginRefusesABadFolderAndCreatesNothing) {
  const fs::path a_file = root_ / "a-file";
  std::ofstream(a_file) << "x";
  InstallSession session(options_, face_);
  struct Case {
    const char* name;
    fs::path folder;
  } cases[] = {
      {"under a file", a_file / "x"},
      {"a file", a_file},
      {"double quote", root_ / "made" / "a\"b"},
      {"too long", root_ / "made" / std::string(280, 'x')},
      {"empty", fs::path()},
  };
  for (const Case& c : cases) {
    InstallChoice choice;
    choice.folder = W(c.folder);
    const std::optional<SessionFailure> failure = session.Begin(choice);
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(FailureKind::kInvalidFolder, failure->kind) << c.name;
    EXPECT_EQ(L"无效路径", FailureMessage(*failure)) << c.name;
    EXPECT_FALSE(session.busy()) << c.name;
    EXPECT_FALSE(fs::exists(root_ / "made")) << c.name;
  }
  EXPECT_TRUE(face_.calls.empty());
}

// A folder of any name is accepted (Windows: not only the ANSI code page's
// characters), and a session that ends without an install takes back the
// folders its Begin made.
TEST_F(Session, BeginAcceptsAnyFolderNameAndTheEndTakesItsFoldersBack) {
  // A space and Chinese characters, which the ANSI code page need not hold; "made" is the folder
  // that Begin itself has to create.
  const std::wstring made = Utils::JoinPath(W(root_), L"安装 目录");
  const std::wstring folder = Utils::JoinPath(made, L"VanteloPDFconverter");
  {
    InstallSession session(options_, face_);
    InstallChoice choice;
    choice.folder = folder;
    const std::optional<SessionFailure> failure = session.Begin(choice);
    // gtest evaluates the streamed message only when the expectation fails, and then failure holds
    // a value.
    EXPECT_FALSE(failure) << static_cast<int>(failure->kind);
    EXPECT_TRUE(session.busy());
    EXPECT_TRUE(Utils::IsDirectory(folder));
  }
  EXPECT_FALSE(Utils::FileExists(made));
  EXPECT_TRUE(fs::exists(root_));
}

// One whole install through the session, with a real server and the demo
// package: the face hears of it in order, on its own thread.
TEST_F(Session, InstallsTheDemoProduct) {
  const char* binary = std::getenv("VANTELO_BINARY_DIR");
  // The demo package is looked up under VANTELO_BINARY_DIR, or below the working directory when
  // that is not set.
  const fs::path demo = fs::path(binary ? binary : ".") / "demo" / kPackageName;
  ASSERT_TRUE(fs::exists(demo)) << "demo product not built: " << demo;
  const std::string digest = Utils::FileMd5(demo.string());
  // The package is served from a folder named by its MD5 digest; the server's redirect target is
  // that path, and the request goes to another path on the same server.
  fs::create_directories(root_ / "www" / digest);
  fs::copy_file(demo, root_ / "www" / digest / kPackageName);
  std::string error;
  auto server = vantelo_testing::NginxServer::Start(
      (root_ / "www").string(), {.limit_rate = "", .redirect_target = "/" + digest + "/" + kPackageName}, &error);
  // Only on Windows does a server that fails to start skip the test; elsewhere it fails.
  if (!server && kWindows) GTEST_SKIP() << "the Linux test servers did not start from this Windows program: " << error;
  ASSERT_TRUE(server) << error;
  options_.request.url = Utils::ToWide(server->BaseUrl() + "/software/222", Utils::kCodePageAnsi);

  const fs::path folder = root_ / "Programs" / "VanteloPDFconverter";
  {
    // The inner scope makes the destructor wait for the controller and the network-check worker
    // before the checks below.
    InstallSession session(options_, face_);
    EXPECT_EQ(StartupQuestion::kNone, session.Open());
    InstallChoice choice;
    choice.folder = W(folder);
    EXPECT_FALSE(session.Begin(choice));
    EXPECT_TRUE(session.busy());
    EXPECT_FALSE(session.Begin(choice));  // ignored while one is under way
    ASSERT_TRUE(face_.RunUntilEnd(session));
    EXPECT_FALSE(session.busy());
  }
  // The message reads failures[0] only when the assertion fails, that is, when the vector is not
  // empty.
  ASSERT_TRUE(face_.failures.empty()) << Utils::WideToUtf8(FailureMessage(face_.failures[0]));
  ASSERT_EQ(1u, face_.finishes.size());
  EXPECT_EQ(L"started", face_.calls.front());
  EXPECT_EQ(L"finished", face_.calls.back());
  EXPECT_EQ(StartupStyle::kNonStartup, face_.finishes[0].startup_style);
  // The bar only moves forward, through the stages in order, and ends at 100.
  const auto& progress = face_.progress();
  ASSERT_FALSE(progress.empty());
  // The bar never moves back, and the stages never go back in enum order.
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i].percent, progress[i - 1].percent) << i;
    EXPECT_GE(static_cast<int>(progress[i].stage), static_cast<int>(progress[i - 1].stage)) << i;
  }
  EXPECT_EQ(100, progress.back().percent);
  EXPECT_TRUE(fs::exists(folder / "pdfConverterInternal.exe"));
  EXPECT_TRUE(fs::exists(folder / "set.ini"));
  // The package file placed for the install does not stay in the install folder.
  EXPECT_FALSE(fs::exists(folder / "__Package_VanteloPDFconverter.exe"));
  // Reports did arrive from worker threads, yet every face callback ran on the test thread.
  EXPECT_GT(face_.posts_from_workers(), 0);
  EXPECT_FALSE(face_.wrong_thread());
}

}  // namespace
