// The installer's reporting routines end to end: settings in, records at the
// collector out.
#include "event_reporting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "analytics_test_support.h"
#include "platform_info.h"
#include "usage_collect/sdk.h"
#include "usage_tracker.h"
#include "utils/debug_log.h"
#include "utils/text.h"

namespace {

using analytics_test::SharedCollector;
using testing_support::FieldText;
using testing_support::PropertyText;
using testing_support::WithoutVaryingFields;
using usage_collect::PropertiesNode;

std::string U8(const std::wstring& text) { return Utils::WideToUtf8(text); }

class ReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    analytics_test::ResetCollector();
    // A unique app name gives each test its own data folder and persistence file, so no identity
    // or staging queue carries over between tests.
    options_.app_name = Utils::Utf8ToWide(analytics_test::UniqueName("ReportTest"));
    options_.app_name_suffix = L".downloader";
    options_.app_version = L"1.7.9";
    options_.exe_name = L"VanteloSetup.exe";
    // Every upload of the test goes to the shared collector, where it can be counted and
    // inspected.
    options_.server_url = Utils::Utf8ToWide(SharedCollector().url());
    // Follows the tracker's default layout: base folder, then KVLocal, then the full app id with
    // suffix, as SettleFolders builds it when no Set.ini names a path.
    folder_ = std::filesystem::path(kavrin::usage::platform::TrackerBaseFolder()) / "KVLocal" /
              std::filesystem::path(options_.app_name + options_.app_name_suffix);
  }
  void TearDown() override {
    // Stopping first lets the tracker's destructor finish its uploads and close its files before
    // the folder is removed.
    StopTracker();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // "IN" is a well-formed group value, so every record built with these extras carries kvc_ab
  // "IN".
  static EventExtras Ab() { return {{L"AB", L"IN"}}; }

  // The record the collector must receive for |own| properties, byte for byte
  // but for "_track_id" and "time".
  std::string Expected(const std::string& event, const PropertiesNode& own) {
    // Mirrors what the tracker registers at init: the edition is "china" because StartTracker
    // passes 0, and kv_dlapp_version is absent because options_ leave dl_app_version empty.
    const TrackerOptions& s = options_;
    namespace platform = kavrin::usage::platform;
    PropertiesNode p;
    p.SetString("$lib", "cpp");
    p.SetString("$lib_version", "0.9");
    p.SetString("kv_app_id", U8(s.app_name + s.app_name_suffix));
    p.SetString("$app_id", U8(s.app_name + s.app_name_suffix));
    p.SetString("$app_version", "1.7.9");
    p.SetString("kv_app_store", "VanteloSetup.exe");
    p.SetString("kv_edition", "china");
    p.SetString("kv_dlapp_id", U8(s.app_name));
    p.SetString("kv_app_platform", platform::OsFamily());
    p.SetString("kv_track_type", "Client");
    p.SetString("kv_sdk_version", "3.3.8");
    p.SetString("kv_sdk", "WindowsCPP");
    p.SetString("$os", platform::OsFamily());
    p.SetString("$os_version", platform::OsVersionName());
    std::string language, country;
    // Uses the same platform call as the tracker, so the expectation holds with or without a known
    // locale; an unknown locale gives three empty strings.
    const bool known = platform::UserLocaleNames(language, country);
    p.SetString("kv_l10n_locale", known ? language + "_" + country : "");
    p.SetString("kv_l10n_language", known ? language : "");
    p.SetString("kv_l10n_country", known ? country : "");
    int64_t width = 0, height = 0;
    platform::ScreenSize(width, height);
    p.SetInt("$screen_width", width);
    p.SetInt("$screen_height", height);
    // The event's own properties are merged into the presets.
    p.Merge(own);
    std::string record;
    // BuildRecord takes the running tracker's device id, so Expected may only be called while a
    // tracker is started; "_track_id" and "time" vary per record and are stripped on both sides.
    usage_collect::BuildRecord("track", event, p, nullptr, GlobalTracker()->getDeviceId(), "",
                               false, record);
    return WithoutVaryingFields(record);
  }

  // The routine sends a float widened to double; the test values 0 and 12.5 are exact in float, so
  // both sides agree.
  static PropertiesNode Task(const std::wstring& name, double elapsed, const std::wstring& reason) {
    PropertiesNode p;
    p.SetString("kv_task_name", U8(name));
    p.SetNumber("kv_task_elapsed", elapsed);
    p.SetString("kv_task_result", "Success");
    // Mirrors the tracker: an empty reason produces no kv_reason key at all.
    if (!reason.empty()) p.SetString("kv_reason", U8(reason));
    p.SetBool("$is_first_time", true);
    p.SetString("kvc_ab", "IN");
    return p;
  }

  static PropertiesNode Click(const std::wstring& word) {
    PropertiesNode p;
    p.SetString("kv_name", U8(word));
    p.SetString("kv_click_type", "Button");
    p.SetBool("$is_first_time", true);
    p.SetString("kvc_ab", "IN");
    return p;
  }

  TrackerOptions options_;
  std::filesystem::path folder_;
};

TEST_F(ReportingTest, EveryCatalogueEventArrivesAsExpected) {
  ReportTaskEvent(L"libcurl初始化失败", 0, L"", Ab());  // before the tracker: dropped
  StartTracker(options_);
  ASSERT_TRUE(GlobalTracker());

  // The reasons are formatted the way the installer builds them; in the second, 12.345 with %.2f
  // becomes 12.35, which is checked literally below.
  const std::wstring size_reason = Utils::FormatWide(L"1.获取文件大小的状态码为=%ld；", 404L);
  const std::wstring fail_reason = Utils::FormatWide(
      L"1.code=%ld；2.msg=%s；3.缓存磁盘容量=%.2fG；4.缓存读写权限=%s；5.服务器连接状态code=%d", 28L,
      L"Timeout was reached", 12.345, L"无权限", 0);
  const std::wstring stage_reason = Utils::FormatWide(L":1.code=%ld；2.msg=%s", 5L, L"磁盘已满");
  struct TaskCase {
    std::wstring name;
    float elapsed;
    std::wstring reason;
  } tasks[] = {
      {L"下载器启动", 0, L""},
      {L"开始下载大包", 0, L""},
      {L"大包下载完毕", 12.5f, L""},
      {L"下载失败原因", 0, size_reason},
      {L"下载失败原因", 0, fail_reason},
      {L"下载失败原因", 0, stage_reason},
      {L"安装成功", 0, L""},
      {L"安装失败原因", 0, stage_reason},
  };
  // Each report is paired at once with its expected record, so index i of |expected| is the i-th
  // event sent.
  std::vector<std::string> expected;
  for (const auto& t : tasks) {
    ReportTaskEvent(t.name, t.elapsed, t.reason, Ab());
    expected.push_back(Expected("KvEventTask", Task(t.name, t.elapsed, t.reason)));
  }
  for (const wchar_t* word : {L"立即安装", L"自定义安装", L"自定义安装_立即安装", L"立即体验"}) {
    ReportClickEvent(word, Ab());
    expected.push_back(Expected("KvEventClick", Click(word)));
  }
  ReportViewEvent(Ab());
  PropertiesNode view;
  view.SetString("kv_name", U8(L"安装中"));
  view.SetBool("$is_first_time", true);
  view.SetString("kvc_ab", "IN");
  expected.push_back(Expected("KvEventView", view));
  ReportTaskEvent(L"崩溃退出", 0, L"", Ab());
  expected.push_back(Expected("KvEventTask", Task(L"崩溃退出", 0, L"")));
  // Task, click and view reports only queue, so nothing has reached the collector before the crash
  // report.
  EXPECT_EQ(SharedCollector().State().attempts, 0);  // all queued so far

  ReportCrashEvent();  // sends everything at once
  PropertiesNode crash;
  crash.SetString("app_crashed_reason", U8(L"崩溃"));
  expected.push_back(Expected("AppCrashed", crash));

  const auto state = SharedCollector().State();
  // One attempt carries all fifteen records: eight tasks, four clicks, one view, the crash-exit
  // task and the crash itself.
  EXPECT_EQ(state.attempts, 1);
  EXPECT_EQ(state.decode_errors, 0);
  std::vector<std::string> received;
  for (const auto& r : state.AllRecords()) received.push_back(WithoutVaryingFields(r));
  ASSERT_EQ(received.size(), expected.size());
  // Records must arrive in the order they were queued.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(received[i], expected[i]) << "record " << i;
  // received[4] is the fifth task, the one with fail_reason; this checks the formatted text
  // literally, not only against the same formatting code.
  EXPECT_NE(received[4].find(U8(L"\"kv_reason\":\"1.code=28；2.msg=Timeout was reached；3.缓存磁盘容量=12.35G；4.缓存读写权限=无权限；5.服务器连接状态code=0\"")),
            std::string::npos) << received[4];

  StopTracker();
  EXPECT_FALSE(GlobalTracker());
  // The crash report emptied the queue, so the destructor has nothing to flush and makes no
  // further attempt.
  EXPECT_EQ(SharedCollector().State().attempts, 1);  // nothing left for the end
  ReportTaskEvent(L"after", 0, L"", Ab());            // dropped silently
}

// A disabled run must leave no trace: no data folder, no upload and no collection-layer instance.
TEST_F(ReportingTest, SwitchedOffARunCreatesNothingAndSendsNothing) {
  options_.enabled = false;
  StartTracker(options_);
  EXPECT_FALSE(GlobalTracker());
  ReportTaskEvent(L"下载器启动", 0, L"", Ab());
  ReportClickEvent(L"立即安装", Ab());
  ReportViewEvent(Ab());
  ReportCrashEvent();
  StopTracker();
  EXPECT_FALSE(std::filesystem::exists(folder_)) << folder_;
  EXPECT_EQ(SharedCollector().State().attempts, 0);
  // StartTracker returns before any tracker is created, so Sdk::Init never runs.
  EXPECT_FALSE(usage_collect::Sdk::Exists());
}

// The task and the click of each case use the same extras, so records 2i and 2i+1 belong to case
// i, and the last record is the crash.
TEST_F(ReportingTest, AbValueIsAttachedOnlyWhenWellFormed) {
  StartTracker(options_);
  struct Case {
    EventExtras extras;
    std::string kvc_ab;
  } cases[] = {
      {{}, ""},
      {{{L"ab", L"IN"}}, ""},
      {{{L"AB", L""}}, ""},
      {{{L"AB", L"in"}}, ""},     // malformed: dropped, the event still goes out
      {{{L"AB", L"INXX"}}, ""},
      {{{L"AB", L"B2"}, {L"Other", L"x"}}, "\"B2\""},
  };
  // The key lookup is case-sensitive, so "ab" is not read. "in" is not upper case and "INXX" has
  // four characters, so both are dropped while the events still go out. "B2" passes, and the extra
  // key is ignored.
  for (const auto& c : cases) {
    ReportTaskEvent(L"t", 0, L"", c.extras);
    ReportClickEvent(L"c", c.extras);
  }
  ReportCrashEvent();
  const auto records = SharedCollector().State().AllRecords();
  ASSERT_EQ(records.size(), 2 * std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // As the expectations show, PropertyText yields the value's JSON text with its quotes, and an
    // empty string for a missing key.
    EXPECT_EQ(PropertyText(records[2 * i], "kvc_ab"), cases[i].kvc_ab) << i;
    EXPECT_EQ(PropertyText(records[2 * i + 1], "kvc_ab"), cases[i].kvc_ab) << i;
  }
}

// Four hundred copies of one CJK character show the limit counts wide characters, not UTF-8 bytes.
// In the last case the pair sits at positions 198 and 199, so the 199-character cut ends in the
// high half, which is dropped, leaving 198.
TEST(FitReasonTest, CutsAtACharacterBoundary) {
  const std::wstring high(1, static_cast<wchar_t>(0xD83D));
  const std::wstring low(1, static_cast<wchar_t>(0xDE00));
  struct Case {
    std::wstring in;
    std::wstring out;
  } cases[] = {
      {L"short", L"short"},
      {std::wstring(199, L'x'), std::wstring(199, L'x')},
      {std::wstring(200, L'x'), std::wstring(199, L'x')},
      {std::wstring(400, L'中'), std::wstring(199, L'中')},
      {std::wstring(198, L'x') + high + low + L"tail", std::wstring(198, L'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(FitReason(c.in), c.out) << c.in.size();
}

TEST_F(ReportingTest, LongReasonArrivesCut) {
  StartTracker(options_);
  // The 16-character prefix plus 300 repeated characters make 316, cut to 199: the prefix and 183
  // repetitions.
  ReportTaskEvent(L"下载失败原因", 0, L":1.code=1；2.msg=" + std::wstring(300, L'错'), Ab());
  ReportCrashEvent();
  const auto records = SharedCollector().State().AllRecords();
  // Two records: the task, and the crash that uploaded it.
  ASSERT_EQ(records.size(), 2u);
  const std::wstring cut = (L":1.code=1；2.msg=" + std::wstring(300, L'错')).substr(0, 199);
  EXPECT_EQ(PropertyText(records[0], "kv_reason"), "\"" + U8(cut) + "\"");
}

// A flusher calls ReportCrashEvent in a loop while four workers queue 25 tasks each. All 100 names
// must arrive exactly once across the concurrent uploads.
TEST_F(ReportingTest, FourWorkersReportWhileCrashReportsFlush) {
  StartTracker(options_);
  constexpr int kPerThread = 25;
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done) ReportCrashEvent();
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i)
        ReportTaskEvent(L"w" + std::to_wstring(t) + L"-" + std::to_wstring(i), 0, L"", Ab());
    });
  for (auto& w : workers) w.join();
  done = true;
  flusher.join();
  // Stopping sends whatever the last crash report left in the queue.
  StopTracker();
  std::multiset<std::string> names;
  for (const auto& r : SharedCollector().State().AllRecords())
    if (FieldText(r, "event") == "\"KvEventTask\"") names.insert(PropertyText(r, "kv_task_name"));
  // Comparing the multiset's size with the count of distinct names tells a lost record from a
  // duplicated one.
  EXPECT_EQ(names.size(), 4u * kPerThread);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 4u * kPerThread);
}

// Workers keep reporting while the global reference is dropped; each report in flight holds its
// own reference, so the tracker ends only after the last of them.
TEST_F(ReportingTest, StopWhileWorkersReportLosesNoHeldReport) {
  StartTracker(options_);
  std::atomic<int> finished{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        ReportTaskEvent(L"s" + std::to_wstring(t) + L"-" + std::to_wstring(i), 0, L"", Ab());
        ++finished;
        // The cap of 201 reports per worker ends the loop even if |stop| is never seen.
        if (i >= 200) break;
      }
    });
  while (finished < 20) std::this_thread::yield();
  const int before_stop = finished;
  StopTracker();  // the tracker ends when the last report holding it ends
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_FALSE(GlobalTracker());
  EXPECT_FALSE(usage_collect::Sdk::Exists());
  const auto records = SharedCollector().State().AllRecords();
  // Every report that returned before the stop reached the live tracker, whose destructor flushes
  // it, so at least that many records arrive. No more arrive than returned reports, since later
  // reports find no tracker.
  EXPECT_GE(static_cast<int>(records.size()), before_stop);
  EXPECT_LE(static_cast<int>(records.size()), finished.load());
  std::set<std::string> unique(records.begin(), records.end());
  // No record arrives twice.
  EXPECT_EQ(unique.size(), records.size());
}

}  // namespace
