// The tracker against the collector on 127.0.0.1: identity and its files,
// preset properties, the track operations, upload decisions and destruction.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "analytics_test_support.h"
#include "kv_exception.h"
#include "platform_info.h"
#include "usage_collect/sdk.h"
#include "usage_tracker_impl.h"
#include "usage_tracker_wrapper.h"
#include "utils/path.h"
#include "utils/profile.h"
#include "utils/text.h"

namespace kavrin::usage {
namespace {

using analytics_test::ReadFile;
using analytics_test::SharedCollector;
using analytics_test::StreamCapture;
using analytics_test::WriteFile;
using testing_support::FieldText;
using testing_support::PropertyText;

// Reads one key of the persistence file as UTF-8, with an empty default, so a missing file,
// section or key all read back as "". The tests use "" to mean "absent", and they read the file
// only after the tracker that wrote it is gone or has finished init.
std::string IniValue(const std::wstring& ini, const wchar_t* section, const wchar_t* key) {
  return Utils::WideToUtf8(Utils::GetProfileString(section, key, L"", ini, 128));
}

// Each test gets its own app name, and so its own folder and persistence file under the base
// folder. SetUp clears the shared collector, so attempts and Received count only this test's
// traffic, and TearDown deletes the folder.
class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    analytics_test::ResetCollector();
    app_ = analytics_test::UniqueName("TrackerTest");
    config_.appName = app_;
    config_.appVersion = "1.7.9";
    config_.appStore = "Setup.exe";
    config_.dlAppId = "VanteloPDFconverter";
    config_.serverUrl = SharedCollector().url();
    // The folder the tracker is expected to settle in: base folder, then "KVLocal", then the app
    // name. Tests compare the tracker's paths against it.
    folder_ = std::filesystem::path(platform::TrackerBaseFolder()) / "KVLocal" /
              std::filesystem::path(Utils::Utf8ToWide(app_));
  }
  void TearDown() override {
    // The error_code overload keeps TearDown from throwing when a test never created the folder or
    // a file in it cannot be removed.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Calls init directly, so a KvException reaches the test, unlike CreateUsageTracker. Resetting
  // or dropping the returned pointer runs the destructor, which makes the final upload attempts
  // and writes the staging file.
  std::unique_ptr<UsageTrackerImpl> StartImpl() {
    auto impl = std::make_unique<UsageTrackerImpl>(config_);
    impl->init();
    return impl;
  }

  // Every record the collector has received since the last reset, in arrival order.
  std::vector<std::string> Received() { return SharedCollector().State().AllRecords(); }

  std::string app_;
  UsageTrackerConfig config_;
  std::filesystem::path folder_;
};

TEST_F(TrackerTest, FirstRunCreatesTheIdentityAndTheNextRunKeepsIt) {
  std::string id;
  {
    auto impl = StartImpl();
    const std::wstring sep(1, Utils::kPathSeparator);
    // The data folder is reported with a trailing path separator, and the file names are the app
    // name plus a fixed suffix.
    EXPECT_EQ(impl->dataFolder(), folder_.wstring() + sep);
    EXPECT_EQ(impl->iniPath(), folder_.wstring() + sep + Utils::Utf8ToWide(app_) + L"_KVSConfigure.ini");
    EXPECT_EQ(impl->logPath(), folder_.wstring() + sep + Utils::Utf8ToWide(app_) + L"_KVSLog.txt");
    EXPECT_TRUE(std::filesystem::exists(impl->logPath()));
    // On a first run init has already written the new identity to the file, before any track call
    // or the destructor.
    id = IniValue(impl->iniPath(), L"Base", L"DistinctId");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << id;
    EXPECT_EQ(IniValue(impl->iniPath(), L"Base", L"PrimaryDistinctId"), id);
    EXPECT_EQ(IniValue(impl->iniPath(), L"Base", L"isLogined"), "NG");
    EXPECT_EQ(IniValue(impl->iniPath(), L"Base", L"URL"), config_.serverUrl);
    EXPECT_EQ(IniValue(impl->iniPath(), L"Base", L"UserVipLevel"), "0");
    EXPECT_EQ(IniValue(impl->iniPath(), L"UninstallInfo", L"AppStore"), "Setup.exe");
    EXPECT_EQ(IniValue(impl->iniPath(), L"UninstallInfo", L"AppName"), app_);
    EXPECT_EQ(IniValue(impl->iniPath(), L"UninstallInfo", L"AppVersion"), "1.7.9");
    // The id the tracker reports is the one it stored.
    EXPECT_EQ(impl->getDeviceId(), id);
  }
  // A second tracker, started after the first was destroyed, reads the same file and keeps the
  // same id.
  auto again = StartImpl();
  EXPECT_EQ(again->getDeviceId(), id);
}

// Each case is a stored [Base] section and the identity the tracker must end up with. When the
// stored URL is a different server, the login is forgotten and the primary id replaces the device
// id. A missing id is taken from the other one. A login flag without a user id is dropped. Records
// then carry the user id when logged in, else the device id.
TEST_F(TrackerTest, StoredIdentityIsRepairedAsTheRulesSay) {
  struct Case {
    const char* name;
    std::string ini;                  // {url} stands for the server URL
    std::string distinct, primary, user, logged;  // expected afterwards
    std::string record_id;            // the records' distinct id
  } cases[] = {
      {"other server", "[Base]\nDistinctId=D1\nPrimaryDistinctId=P1\nUserId=u1\nisLogined=OK\nURL=http://old/\n",
       "P1", "P1", "", "NG", "P1"},
      {"distinct id deleted", "[Base]\nPrimaryDistinctId=P2\nURL={url}\n", "P2", "P2", "", "NG", "P2"},
      {"no primary id", "[Base]\nDistinctId=D3\nURL={url}\n", "D3", "D3", "", "NG", "D3"},
      {"logged in", "[Base]\nDistinctId=D4\nPrimaryDistinctId=P4\nUserId=u4\nisLogined=OK\nURL={url}\n",
       "D4", "P4", "u4", "OK", "u4"},
      {"logged in without user", "[Base]\nDistinctId=D5\nPrimaryDistinctId=P5\nisLogined=OK\nURL={url}\n",
       "D5", "P5", "", "NG", "D5"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(folder_);
    const auto ini = folder_ / (app_ + "_KVSConfigure.ini");
    std::string text = c.ini;
    // Substitutes the collector URL, so only the "other server" case has a stored URL that differs
    // from the configured one.
    const size_t at = text.find("{url}");
    if (at != std::string::npos) text.replace(at, 5, config_.serverUrl);
    WriteFile(ini, text);
    // Cleared for each case, so exactly two records are expected per case.
    analytics_test::ResetCollector();
    {
      auto impl = StartImpl();
      // The crash comes first and so stays queued; the destructor uploads it together with the
      // task. records[1] is therefore the task.
      impl->trackCrash("x");
      impl->trackTask({"", "t", "", nullptr, nullptr}, KvContextProperties());
    }
    // The file as the tracker leaves it (saved again at the end).
    EXPECT_EQ(IniValue(ini.wstring(), L"Base", L"DistinctId"), c.distinct) << c.name;
    EXPECT_EQ(IniValue(ini.wstring(), L"Base", L"PrimaryDistinctId"), c.primary) << c.name;
    EXPECT_EQ(IniValue(ini.wstring(), L"Base", L"UserId"), c.user) << c.name;
    EXPECT_EQ(IniValue(ini.wstring(), L"Base", L"isLogined"), c.logged) << c.name;
    EXPECT_EQ(IniValue(ini.wstring(), L"Base", L"URL"), config_.serverUrl) << c.name;
    const auto records = Received();
    ASSERT_EQ(records.size(), 2u) << c.name;
    EXPECT_EQ(FieldText(records[1], "distinct_id"), "\"" + c.record_id + "\"") << c.name;
    // A surviving login adds $is_login_id and kv_user_id to the record; without one, PropertyText
    // returns "" because both properties are absent.
    const bool logged = c.logged == "OK";
    EXPECT_EQ(PropertyText(records[1], "$is_login_id"), logged ? "true" : "") << c.name;
    EXPECT_EQ(PropertyText(records[1], "kv_user_id"), logged ? "\"" + c.user + "\"" : "") << c.name;
    // Each case starts from its own file only.
    std::filesystem::remove_all(folder_);
  }
}

TEST_F(TrackerTest, GarbagePersistenceFileGivesANewIdentity) {
  std::filesystem::create_directories(folder_);
  const auto ini = folder_ / (app_ + "_KVSConfigure.ini");
  // The explicit length of 12 is needed because the bytes include a NUL, which would otherwise end
  // the string at its first byte.
  WriteFile(ini, std::string("\x00\xFF[Base\nDistinctId\n=\n\xC3", 12));
  auto impl = StartImpl();
  const std::string id = IniValue(ini.wstring(), L"Base", L"DistinctId");
  // 36 characters is the NewDeviceId format: 8+4+4+4+12 hex digits plus four hyphens.
  EXPECT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(impl->getDeviceId(), id);
}

TEST_F(TrackerTest, AFileForThisServerWithoutAnyIdGivesANewDeviceId) {
  // Found by fuzzing the persistence file: the device id stayed empty.
  std::filesystem::create_directories(folder_);
  const auto ini = folder_ / (app_ + "_KVSConfigure.ini");
  // The URL matches the server, so the server-change rule does not apply here. Only the missing
  // ids are at stake.
  WriteFile(ini, "[Base]\nUserId=u1\nisLogined=OK\nURL=" + config_.serverUrl + "\n");
  auto impl = StartImpl();
  const std::string id = IniValue(ini.wstring(), L"Base", L"DistinctId");
  EXPECT_EQ(id.size(), 36u) << id;
  // The new id fills both the device id and the primary id.
  EXPECT_EQ(IniValue(ini.wstring(), L"Base", L"PrimaryDistinctId"), id);
  EXPECT_EQ(impl->getDeviceId(), id);
}

TEST_F(TrackerTest, AnIdTooLongForARecordGivesANewDeviceId) {
  // Found by fuzzing the persistence file: 127 characters that take two or
  // three bytes each made an id the record layer refuses, so the tracker
  // never started again on that machine.
  std::filesystem::create_directories(folder_);
  const auto ini = folder_ / (app_ + "_KVSConfigure.ini");
  std::string long_id;
  // 120 characters of three bytes each give 360 bytes, past the 255-byte bound checked below.
  for (int i = 0; i < 120; ++i) long_id += "\xE4\xB8\xAD";  // "中" in UTF-8: 360 bytes
  WriteFile(ini, "[Base]\nDistinctId=" + long_id + "\nPrimaryDistinctId=" + long_id + "\nURL=" +
                     config_.serverUrl + "\n");
  auto impl = StartImpl();
  const std::string id = impl->getDeviceId();
  EXPECT_FALSE(id.empty());
  EXPECT_LE(id.size(), 255u) << id;
}

// Whatever an earlier run or a damaged disk left in the persistence file, the
// tracker starts and its records carry an id the record layer accepts: a
// value it would refuse is dropped where the file is read (an id gives way to
// the primary one or a new one, a login is forgotten, a negative VIP level
// becomes 0).
TEST_F(TrackerTest, StoredValuesTheRecordsWouldRefuseAreDropped) {
  // "€" 100 times: 300 bytes of UTF-8, and still over 255 bytes where the
  // system reads the file in a legacy code page (Windows).
  std::string long_user;
  // 100 characters of three bytes each give 300 bytes.
  for (int i = 0; i < 100; ++i) long_user += "\xE2\x82\xAC";
  // Found by fuzzing: control bytes in the device id, beside a login whose
  // id of 64 bytes 0xAD grows past 255 bytes once it is UTF-8.
  const std::string fuzzed = std::string("DistinctId=\"a\\\"b\\\x1E", 18) + std::string(7, '\0') +
                             "\nUserId=u\"" + std::string(64, '\xAD') + "1\nisLogined=OK\n";
  struct Case {
    const char* name;
    std::string base;                // the [Base] lines, URL added
    std::string device;              // the device id afterwards, "" for a new one
    std::string user, logged, vip;   // the file afterwards ("?": as the system reads it)
  } cases[] = {
      // How 0xAD reads back depends on the system's code page.
      {"fuzzed file", fuzzed, "", "?", "?", "0"},
      {"control byte in the device id", "DistinctId=D\x01\nPrimaryDistinctId=P1\n", "P1", "", "NG", "0"},
      {"delete character in both ids", "DistinctId=D\x7F\nPrimaryDistinctId=P\x7F\n", "", "", "NG", "0"},
      {"login id too long", "DistinctId=D2\nUserId=" + long_user + "\nisLogined=OK\n", "D2", "", "NG", "0"},
      {"login id with a tab", "DistinctId=D3\nUserId=u\t3\nisLogined=OK\n", "D3", "", "NG", "0"},
      {"negative VIP level", "DistinctId=D4\nUserId=u4\nisLogined=OK\nUserVipLevel=-5\n", "D4", "u4", "OK", "0"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(folder_);
    const auto ini = folder_ / (app_ + "_KVSConfigure.ini");
    // The URL always matches the server, so each case tests only the value checks on read.
    WriteFile(ini, "[Base]\n" + c.base + "URL=" + config_.serverUrl + "\n");
    analytics_test::ResetCollector();
    std::string device_id;
    {
      std::unique_ptr<UsageTrackerImpl> impl;
      // init must succeed whatever the file holds. The remaining checks use impl, so a failure
      // here ends the test.
      ASSERT_NO_THROW(impl = StartImpl()) << c.name;
      device_id = impl->getDeviceId();
      // IsAcceptableId is the record layer's own check, so this id can appear in records.
      EXPECT_TRUE(usage_collect::IsAcceptableId(device_id)) << c.name;
      // The task leaves a record pending, so the crash uploads both records at once.
      impl->trackTask({"", "t", "", nullptr, nullptr}, KvContextProperties());
      impl->trackCrash("x");
    }
    const std::string user = IniValue(ini.wstring(), L"Base", L"UserId");
    const std::string logged = IniValue(ini.wstring(), L"Base", L"isLogined");
    // "?" skips the comparison where the read-back text depends on the system code page.
    if (c.user != "?") {
      EXPECT_EQ(user, c.user) << c.name;
    }
    if (c.logged != "?") {
      EXPECT_EQ(logged, c.logged) << c.name;
    }
    EXPECT_EQ(IniValue(ini.wstring(), L"Base", L"UserVipLevel"), c.vip) << c.name;
    // The file ends up holding exactly the id the tracker used.
    EXPECT_EQ(IniValue(ini.wstring(), L"Base", L"DistinctId"), device_id) << c.name;
    if (c.device.empty()) EXPECT_EQ(device_id.size(), 36u) << c.name << ": " << device_id;
    else EXPECT_EQ(device_id, c.device) << c.name;
    // A login that survived speaks for the records; else the device id.
    const std::string expected_id = logged == "OK" ? user : device_id;
    // Whatever id speaks for the records must itself pass the record layer's check.
    EXPECT_TRUE(usage_collect::IsAcceptableId(expected_id)) << c.name;
    const auto records = Received();
    ASSERT_EQ(records.size(), 2u) << c.name;
    // Builds the JSON form of the expected id by escaping only quote and backslash. The login id
    // in the fuzzed case carries a quote.
    std::string quoted = "\"";
    for (const char ch : expected_id) quoted += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
    quoted += '"';
    // Every record, the task and the crash, must carry the same distinct_id.
    for (const auto& record : records) EXPECT_EQ(FieldText(record, "distinct_id"), quoted) << c.name;
    std::filesystem::remove_all(folder_);
  }
}

// One start writes the persistence file at most once, and a start that
// changes nothing leaves it alone (every write is a flush to the disk).
TEST_F(TrackerTest, AStartWritesThePersistenceFileOnceAtMost) {
  const auto ini = folder_ / (app_ + "_KVSConfigure.ini");
  { auto impl = StartImpl(); }
  ASSERT_TRUE(std::filesystem::exists(ini));
  const std::string first = ReadFile(ini);
  // Marks the file: a second write would drop the mark.
  WriteFile(ini, first + "; kept\n");
  { auto impl = StartImpl(); }
  // Byte-for-byte equality shows that neither init nor the destructor of the second start wrote
  // the file.
  EXPECT_EQ(ReadFile(ini), first + "; kept\n");
}

// Cases that clear two fields show which check runs first: appName before appVersion, and
// appVersion before appStore. The edition is checked after them.
TEST_F(TrackerTest, InitErrorsAreRaisedInOrderAndSwallowedAtCreation) {
  struct Case {
    std::function<void(UsageTrackerConfig&)> change;
    std::string message;
  } cases[] = {
      {[](UsageTrackerConfig& c) { c.appName.clear(); c.appVersion.clear(); }, "appName is empty"},
      {[](UsageTrackerConfig& c) { c.appVersion.clear(); c.appStore.clear(); }, "appVersion is empty"},
      {[](UsageTrackerConfig& c) { c.appStore.clear(); }, "appStore is empty"},
      {[](UsageTrackerConfig& c) { c.edition = 2; }, "Unknown edition [2]!"},
  };
  for (const auto& c : cases) {
    UsageTrackerConfig config = config_;
    c.change(config);
    {
      // Built directly, not through CreateUsageTracker, so init's exception reaches the catch
      // below.
      UsageTrackerImpl impl(config);
      try {
        impl.init();
        ADD_FAILURE() << "no error for " << c.message;
      } catch (const KvException& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
        // The exception names the class and the method that raised it.
        EXPECT_EQ(error.file(), "UsageTrackerImpl");
        EXPECT_EQ(error.function(), "init");
      }
    }
    // Through creation nothing escapes, and tracking stays harmless.
    StreamCapture out(stdout);
    // The same config through CreateUsageTracker must not throw. The tracks below run on a tracker
    // whose init failed.
    auto tracker = CreateUsageTracker(config);
    tracker->trackTask({"", "t", "", nullptr, nullptr}, KvContextProperties());
    // A task with no name is refused, as the wrapper test shows, yet in the first three cases
    // nothing is printed for it.
    tracker->trackTask({"", "", "", nullptr, nullptr}, KvContextProperties());
    tracker.reset();
    // Without a logger (init stopped before it) no failure line is written.
    if (c.message != "Unknown edition [2]!") {
      EXPECT_EQ(out.text(), "") << c.message;
    }
  }
}

// Set.ini beside the executable can move the persistence file through its [Install]
// KVUsageAnalyticsIni key. Only the absolute path relocates. A bare file name, an empty value or
// an unreadable file keeps the default folder.
TEST_F(TrackerTest, SetIniRelocatesThePersistenceFile) {
  const std::wstring exe_folder = Utils::FolderPart(Utils::ExecutablePath());
  const std::filesystem::path set_ini = std::filesystem::path(exe_folder) / "Set.ini";
  const std::filesystem::path target = folder_ / "relocated" / "deep";
  // Written with forward slashes, yet expected back in the native form of target / "my.ini".
  std::string forward = Utils::WideToUtf8((target / "my.ini").wstring());
  for (auto& c : forward)
    if (c == '\\') c = '/';
  // sizeof - 1 keeps the embedded NUL and drops only the terminator.
  static const char kGarbage[] = "\xFF\xFE[Inst\0all]\n=KVUsageAnalyticsIni\n[[";
  struct Case {
    std::string content;
    bool relocated;
  } cases[] = {
      {"[Install]\r\nKVUsageAnalyticsIni=" + forward + "\r\n", true},
      {"[Install]\r\nKVUsageAnalyticsIni=plain.ini\r\n", false},
      {"[Install]\r\nKVUsageAnalyticsIni=\r\n", false},
      {std::string(kGarbage, sizeof(kGarbage) - 1), false},
  };
  for (const auto& c : cases) {
    WriteFile(set_ini, c.content);
    {
      auto impl = StartImpl();
      // Relocation moves the data folder and the staging file along with the persistence file, and
      // init creates the new folders.
      if (c.relocated) {
        EXPECT_EQ(impl->iniPath(), (target / "my.ini").wstring());
        EXPECT_EQ(impl->dataFolder(), target.wstring() + Utils::kPathSeparator);
        EXPECT_EQ(std::filesystem::path(impl->stagingPath()).parent_path(), target);
        EXPECT_TRUE(std::filesystem::exists(target / "my.ini"));
      } else {
        EXPECT_EQ(std::filesystem::path(impl->iniPath()).parent_path(), folder_) << c.content;
      }
    }
  }
  // Set.ini lies outside folder_, so TearDown would not remove it, and a leftover copy would
  // relocate the files of later tests.
  std::filesystem::remove(set_ini);
}

TEST_F(TrackerTest, PresetPropertiesTellThePlatform) {
  // An empty dlAppVersion leaves kv_dlapp_version out of the record.
  config_.dlAppVersion = "";
  UsageTrackerImpl impl(config_);
  // Set before init. The locale is also split at the underscore into language and country
  // properties.
  impl.setLocale("fr_CA");
  impl.init();
  impl.trackCrash("");  // nothing pending: stays queued
  // Records still held by the collection layer, not yet sent.
  const auto queued = usage_collect::Sdk::QueuedRecords();
  ASSERT_EQ(queued.size(), 1u);
  const std::string& r = queued[0];
  const std::string family = platform::OsFamily();
  struct Case {
    const char* key;
    std::string json;
  } cases[] = {
      {"kv_app_id", "\"" + app_ + "\""},
      {"$app_id", "\"" + app_ + "\""},
      {"$app_version", "\"1.7.9\""},
      {"kv_app_store", "\"Setup.exe\""},
      {"kv_edition", "\"china\""},
      {"kv_dlapp_id", "\"VanteloPDFconverter\""},
      {"kv_dlapp_version", ""},
      {"kv_app_platform", "\"" + family + "\""},
      {"kv_track_type", "\"Client\""},
      {"kv_sdk_version", "\"3.3.8\""},
      {"kv_sdk", "\"WindowsCPP\""},
      {"$os", "\"" + family + "\""},
      {"$os_version", "\"" + platform::OsVersionName() + "\""},
      {"kv_l10n_locale", "\"fr_CA\""},
      {"kv_l10n_language", "\"fr\""},
      {"kv_l10n_country", "\"CA\""},
      {"kv_user_id", ""},
      {"$lib", "\"cpp\""},
      {"$lib_version", "\"0.9\""},
      {"app_crashed_reason", ""},
      {"$is_first_time", ""},
  };
  // PropertyText gives the property's JSON text, and "" means the property is absent.
  for (const auto& c : cases) EXPECT_EQ(PropertyText(r, c.key), c.json) << c.key;
  EXPECT_FALSE(platform::OsVersionName().empty());
  // On Linux, with no display, the screen size reads as 0. Elsewhere a real width is expected.
  if (family == "Linux") {
    // The test runs without a display natively.
    EXPECT_EQ(PropertyText(r, "$screen_width"), "0");
    EXPECT_EQ(PropertyText(r, "$screen_height"), "0");
  } else {
    EXPECT_NE(PropertyText(r, "$screen_width"), "0");
  }
}

// Worked names from the table. An unknown version gives "XP-" whatever its numbers. 5.2 splits by
// 64-bit and R2. 6.x without 64-bit adds "-32" for 7 and 8. 10.0 is "10" at build 19045 and "11"
// at 22631. A version just past a known row gets "+". A major of 7 falls back to the dotted
// numbers.
TEST(OsVersionNameTest, FollowsTheWindowsTable) {
  struct Case {
    bool known;
    uint32_t major, minor, build;
    bool is64, r2;
    const char* name;
  } cases[] = {
      {false, 10, 0, 19045, true, false, "XP-"}, {true, 4, 9, 0, false, false, "XP-"},
      {true, 5, 0, 0, false, false, "2K"},       {true, 5, 1, 0, false, false, "XP"},
      {true, 5, 2, 0, true, false, "XP64"},      {true, 5, 2, 0, false, true, "Server 2003 R2"},
      {true, 5, 2, 0, false, false, "Server 2003"}, {true, 5, 3, 0, false, false, "XP+"},
      {true, 6, 0, 0, true, false, "Vista64"},   {true, 6, 0, 0, false, false, "Vista"},
      {true, 6, 1, 7601, true, false, "7"},      {true, 6, 1, 7601, false, false, "7-32"},
      {true, 6, 2, 0, true, false, "8"},         {true, 6, 2, 0, false, false, "8-32"},
      {true, 6, 3, 0, false, false, "8.1"},      {true, 6, 4, 0, false, false, "8.1+"},
      {true, 10, 0, 19045, true, false, "10"},   {true, 10, 0, 22631, true, false, "11"},
      {true, 10, 1, 0, true, false, "11+"},      {true, 7, 2, 300, true, false, "7.2.300"},
  };
  for (const auto& c : cases) {
    platform::OsVersion v;
    v.known = c.known;
    v.major = c.major;
    v.minor = c.minor;
    v.build = c.build;
    v.is_64bit = c.is64;
    v.server_r2 = c.r2;
    EXPECT_EQ(WindowsVersionName(v), c.name) << c.major << "." << c.minor << "." << c.build;
  }
}

// The wrapper built by CreateUsageTracker catches each failure, prints "Failed to <operation>" on
// stdout and queues nothing. Failures come from empty events and out-of-range enum values: click
// type 9, update op 5, user type 40.
TEST_F(TrackerTest, WrapperSwallowsErrorsAndNamesTheOperation) {
  auto tracker = CreateUsageTracker(config_);
  KvContextProperties none;
  struct Case {
    std::function<void()> call;
    const char* line;
  } cases[] = {
      {[&] { tracker->trackTask(KvEventTask{}, none); }, "Failed to trackTask\n"},
      {[&] { tracker->trackClick(KvEventClick{}, none); }, "Failed to trackClick\n"},
      {[&] {
         KvEventClick click;
         click.name = "b";
         click.clickType = static_cast<KvClickType>(9);
         tracker->trackClick(click, none);
       },
       "Failed to trackClick\n"},
      {[&] { tracker->trackView(KvEventView{}, none); }, "Failed to trackView\n"},
      {[&] { tracker->trackCashier(KvEventCashier{}, none); }, "Failed to trackCashier\n"},
      {[&] { tracker->trackFile(KvEventFile{}, none); }, "Failed to trackFile\n"},
      {[&] { tracker->trackOrder(KvEventOrder{}, none); }, "Failed to trackOrder\n"},
      {[&] { tracker->trackPayment(KvEventPayment{}, none); }, "Failed to trackPayment\n"},
      {[&] {
         KvEventUpdate update;
         update.op = std::make_shared<KvUpdateOp>(static_cast<KvUpdateOp>(5));
         tracker->trackUpdate(update, none);
       },
       "Failed to trackUpdate\n"},
      {[&] { tracker->trackAppOpenNotification(KvAppOpenNotification{}, none); },
       "Failed to trackAppOpenNotification\n"},
      {[&] {
         KvUser user;
         user.type = static_cast<KvUserType>(40);
         tracker->trackLogin(user, true, "", none);
       },
       "Failed to trackLogin\n"},
  };
  for (const auto& c : cases) {
    StreamCapture out(stdout);
    c.call();
    EXPECT_EQ(out.text(), c.line);
  }
  // None of the refused calls left a record in the queue.
  EXPECT_TRUE(usage_collect::Sdk::QueuedRecords().empty());
}

// Eight queue kinds wait for a later upload, giving 10 pending because clicks and views count
// twice. Each of the six upload kinds sends everything queued before it, along with its own
// record.
TEST_F(TrackerTest, QueueKindsWaitAndUploadKindsSendEverything) {
  auto impl = StartImpl();
  KvContextProperties none;
  std::vector<std::pair<std::string, std::function<void()>>> queue_kind = {
      {"KvEventTask", [&] { impl->trackTask({"", "t", "", nullptr, nullptr}, none); }},
      {"KvEventClick", [&] { KvEventClick e; e.name = "c"; impl->trackClick(e, none); }},
      {"KvEventView", [&] { KvEventView e; e.name = "v"; impl->trackView(e, none); }},
      {"KvEventCashier", [&] { KvEventCashier e; e.name = "n"; impl->trackCashier(e, none); }},
      {"KvEventShare", [&] { impl->trackShare(KvEventShare{}, none); }},
      {"KvEventFile", [&] { KvEventFile e; e.aname = "a"; e.io = std::make_shared<KvFileIo>(KvFileIo::Output); impl->trackFile(e, none); }},
      {"KvEventOrder", [&] {
         KvEventOrder e;
         e.currency = std::make_shared<KvCurrency>(KvCurrency::GBP);
         e.originalAmount = std::make_shared<double>(9.5);
         impl->trackOrder(e, none);
       }},
      {"AppOpenNotification", [&] {
         KvAppOpenNotification e;
         e.planId = "p"; e.msgTitle = "m"; e.planType = "t";
         impl->trackAppOpenNotification(e, none);
       }},
  };
  for (const auto& [name, call] : queue_kind) {
    call();
    // No request has reached the collector yet.
    EXPECT_EQ(SharedCollector().State().attempts, 0) << name;
  }
  EXPECT_EQ(impl->pending(), 10);  // clicks and views count twice
  std::vector<std::pair<std::string, std::function<void()>>> now_kind = {
      {"KvEventActivity", [&] { impl->trackActivity(none); }},
      {"KvEventLaunch", [&] { impl->trackLaunch(none); }},
      {"KvEventPayment", [&] {
         KvEventPayment e;
         e.paidAmount = std::make_shared<double>(1);
         e.paidPlatform = std::make_shared<KvPayPlatform>(KvPayPlatform::ChinaUnionPay);
         impl->trackPayment(e, none);
       }},
      {"KvEventUninstall", [&] { impl->trackUninstall("why", none); }},
      {"KvEventUpdate", [&] {
         KvEventUpdate e;
         e.op = std::make_shared<KvUpdateOp>(KvUpdateOp::UpgrateEnd);
         e.result = std::make_shared<KvUpdateResult>(KvUpdateResult::Updateable);
         impl->trackUpdate(e, none);
       }},
      {"KvEventLogin", [&] {
         KvUser user;
         user.type = KvUserType::kavrinuserid;
         user.loginId = "login-1";
         impl->trackLogin(user, true, "", none);
       }},
  };
  for (const auto& [name, call] : now_kind) {
    call();
    // After each upload-kind call the queue is empty and nothing is pending.
    EXPECT_TRUE(usage_collect::Sdk::QueuedRecords().empty()) << name;
    EXPECT_EQ(impl->pending(), 0) << name;
  }
  std::vector<std::string> events;
  for (const auto& record : Received()) events.push_back(FieldText(record, "event"));
  // Fifteen records: the queued ones in tracking order, then each upload kind. The login produces
  // two records, KvEventLogin followed by $SignUp.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "\"KvEventTask\"", "\"KvEventClick\"", "\"KvEventView\"",
                        "\"KvEventCashier\"", "\"KvEventShare\"", "\"KvEventFile\"",
                        "\"KvEventOrder\"", "\"AppOpenNotification\"", "\"KvEventActivity\"",
                        "\"KvEventLaunch\"", "\"KvEventPayment\"", "\"KvEventUninstall\"",
                        "\"KvEventUpdate\"", "\"KvEventLogin\"", "\"$SignUp\""}));
  const auto records = Received();
  // The indices follow the list above: 5 is the file, 6 the order, 8 the activity, 10 the payment,
  // 12 the update, 13 the login and 14 $SignUp.
  EXPECT_EQ(PropertyText(records[5], "kv_io"), "\"Output\"");
  EXPECT_EQ(PropertyText(records[6], "kv_currency"), "\"GBP\"");
  EXPECT_EQ(PropertyText(records[8], "$ios_install_source"), "\"android_id=123##imei=1234##mac=123\"");
  EXPECT_EQ(PropertyText(records[10], "kv_paid_platform"), "\"ChinaUnionPay\"");
  EXPECT_EQ(PropertyText(records[12], "kv_update_result"), "\"Updateable\"");
  EXPECT_EQ(PropertyText(records[13], "kv_type"), "\"kavrinuserid\"");
  // The $SignUp record carries the login id as its distinct_id.
  EXPECT_EQ(FieldText(records[14], "distinct_id"), "\"login-1\"");
}

// Context properties apply only to the event types they were set for. The int64 42 arrives as the
// string "42".
TEST_F(TrackerTest, TaskClickAndViewRecordsFollowTheirFields) {
  auto impl = StartImpl();
  KvContextProperties context;
  context.setProperty("kvc_ab", std::string("IN"), {KvEventType::Task});
  context.setProperty("kvc_n", int64_t{42}, {KvEventType::Click});
  KvEventTask task{"an", "name", "why", std::make_shared<float>(1.5f),
                   std::make_shared<KvResult>(KvResult::Unknown)};
  impl->trackTask(task, context);
  impl->trackTask({"", "t2", "", nullptr, std::make_shared<KvResult>(KvResult::Fail)}, context);
  KvEventClick click;
  click.name = "c";
  click.tabIndex = std::make_shared<int32_t>(3);
  impl->trackClick(click, context);
  // A GBK name arrives converted; an oversized reason is left out.
  const std::string gbk = "\xB0\xB2\xD7\xB0";
  // An 8193-byte reason is dropped while the record itself is kept.
  impl->trackTask({"", gbk, std::string(8193, 'r'), nullptr, nullptr}, context);
  const auto q = usage_collect::Sdk::QueuedRecords();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(PropertyText(q[0], "kv_task_elapsed"), "1.5");
  EXPECT_EQ(PropertyText(q[0], "kv_task_result"), "");
  EXPECT_EQ(PropertyText(q[0], "kv_aname"), "\"an\"");
  EXPECT_EQ(PropertyText(q[0], "kv_reason"), "\"why\"");
  EXPECT_EQ(PropertyText(q[0], "kvc_ab"), "\"IN\"");
  // Only the first record is checked for $is_first_time.
  EXPECT_EQ(PropertyText(q[0], "$is_first_time"), "true");
  EXPECT_EQ(PropertyText(q[1], "kv_task_elapsed"), "");
  EXPECT_EQ(PropertyText(q[1], "kv_task_result"), "\"Fail\"");
  EXPECT_EQ(PropertyText(q[2], "kv_click_type"), "\"Others\"");
  EXPECT_EQ(PropertyText(q[2], "kv_tab_index"), "3");
  EXPECT_EQ(PropertyText(q[2], "kvc_ab"), "");  // set for tasks only
  EXPECT_EQ(PropertyText(q[2], "kvc_n"), "\"42\"");
  // The expected text is converted with the same ANSI code page the tracker uses, so the check
  // holds whatever the system's code page.
  const std::string converted = Utils::WideToUtf8(Utils::ToWide(gbk, Utils::kCodePageAnsi));
  EXPECT_EQ(PropertyText(q[3], "kv_task_name"), "\"" + converted + "\"");
  EXPECT_EQ(PropertyText(q[3], "kv_reason"), "");
}

TEST_F(TrackerTest, CrashUploadsEverythingQueuedAndAFailedUploadKeepsItPending) {
  auto impl = StartImpl();
  KvContextProperties none;
  impl->trackTask({"", "one", "", nullptr, nullptr}, none);
  // The collector now fails every request.
  ASSERT_TRUE(SharedCollector().SetMode("fail"));
  {
    StreamCapture errors(stderr);
    // With the task pending, the crash triggers an upload. After three failed attempts the task
    // stays counted as pending, and both records stay queued.
    impl->trackCrash("first");
  }
  EXPECT_EQ(SharedCollector().State().attempts, 3);
  EXPECT_EQ(impl->pending(), 1);
  EXPECT_EQ(usage_collect::Sdk::QueuedRecords().size(), 2u);
  ASSERT_TRUE(SharedCollector().SetMode("ok"));
  impl->trackTask({"", "two", "", nullptr, nullptr}, none);
  // The reason is already UTF-8 and must arrive unchanged.
  impl->trackCrash("\xE5\xB4\xA9\xE6\xBA\x83");
  EXPECT_EQ(impl->pending(), 0);
  const auto records = Received();
  // The retry sends the two records left over from the failed upload before the new ones.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(PropertyText(records[0], "kv_task_name"), "\"one\"");
  EXPECT_EQ(PropertyText(records[1], "app_crashed_reason"), "\"first\"");
  EXPECT_EQ(PropertyText(records[2], "kv_task_name"), "\"two\"");
  EXPECT_EQ(FieldText(records[3], "event"), "\"AppCrashed\"");
  EXPECT_EQ(PropertyText(records[3], "app_crashed_reason"), "\"\xE5\xB4\xA9\xE6\xBA\x83\"");
}

TEST_F(TrackerTest, ACrashAsTheFirstEventWaitsForTheEnd) {
  {
    auto impl = StartImpl();
    // Nothing is pending, so the crash stays queued, and only the destructor sends it.
    impl->trackCrash("early");
    EXPECT_EQ(SharedCollector().State().attempts, 0);
  }
  const auto records = Received();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(FieldText(records[0], "event"), "\"AppCrashed\"");
}

// Three failed attempts at destruction leave one staging-file line per record. The next run that
// uploads sends those lines before its own records and empties the file.
TEST_F(TrackerTest, DestructionTriesThreeTimesThenTheNextRunSendsTheQueue) {
  std::wstring staging;
  ASSERT_TRUE(SharedCollector().SetMode("fail"));
  {
    auto impl = StartImpl();
    staging = impl->stagingPath();
    impl->trackTask({"", "one", "", nullptr, nullptr}, KvContextProperties());
    impl->trackTask({"", "two", "", nullptr, nullptr}, KvContextProperties());
    StreamCapture errors(stderr);
    impl.reset();
    EXPECT_EQ(SharedCollector().State().attempts, 3);
  }
  const std::string stored = ReadFile(staging);
  EXPECT_NE(stored.find("\"kv_task_name\":\"one\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"kv_task_name\":\"two\""), std::string::npos) << stored;
  // Two lines, one for each unsent record.
  EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 2);

  // Refused connections end the same way, and the process goes on.
  ASSERT_TRUE(SharedCollector().SetMode("refuse"));
  {
    auto impl = StartImpl();
    impl->trackTask({"", "three", "", nullptr, nullptr}, KvContextProperties());
    StreamCapture errors(stderr);
    impl.reset();
    // The stderr text begins with the send-failure message.
    EXPECT_EQ(errors.text().find("KavrinCollect SDK send failed: "), 0u);
  }
  const std::string three = ReadFile(staging);
  // The third run adds its record to the staging file, which keeps the earlier two.
  EXPECT_EQ(std::count(three.begin(), three.end(), '\n'), 3);

  // Only the last run's traffic counts in the collector.
  analytics_test::ResetCollector();
  {
    auto impl = StartImpl();
    impl->trackTask({"", "four", "", nullptr, nullptr}, KvContextProperties());
    // With "four" pending, the crash uploads: the three staged records first, then "four", then
    // the crash, which has no kv_task_name.
    impl->trackCrash("");
  }
  std::vector<std::string> names;
  for (const auto& record : Received()) names.push_back(PropertyText(record, "kv_task_name"));
  EXPECT_EQ(names, (std::vector<std::string>{"\"one\"", "\"two\"", "\"three\"", "\"four\"", ""}));
  // A successful upload leaves the staging file empty.
  EXPECT_EQ(ReadFile(staging), "");
}

}  // namespace
}  // namespace kavrin::usage
