// The user's proxy settings on Windows, the ones the system's browser keeps
// and WinHTTP reads, set in the registry of the test's Wine prefix: the
// installer's header requests, every range of its downloads and its
// analytics upload go through that proxy, and straight to the server when
// the server is on the bypass list. Each case is a run of the installer
// program, which asks the system once per run.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/installer_run_test_support.h"
#include "collector/collector_client.h"
#include "test_servers.h"
#include "utils/md5.h"

namespace {

namespace fs = std::filesystem;
using installer_testing::U8;
using installer_testing::WaitExit;
using vantelo_testing::NginxServer;

constexpr char kPackageName[] = "VanteloPDFconverter_setup.exe";
constexpr wchar_t kConnectionsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t kSettingsValue[] = L"DefaultConnectionSettings";

// The settings record as the system stores it: a header (the format 0x46, a
// change counter, flags: 2 for a fixed proxy), then the proxy list, the
// bypass list and the automatic configuration address, each a 32-bit
// length and its characters, then fields of no concern here.
std::string ConnectionSettings(const std::string& proxy, const std::string& bypass) {
  std::string record;
  const auto number = [&](uint32_t value) { record.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
  const auto text = [&](const std::string& value) {
    number(static_cast<uint32_t>(value.size()));
    record += value;
  };
  number(0x46);
  number(1);
  number(2);
  text(proxy);
  text(bypass);
  text("");
  record.append(32, '\0');
  return record;
}

int CountLines(const std::vector<std::string>& log, const std::string& part) {
  int count = 0;
  for (const std::string& line : log) count += line.find(part) != std::string::npos;
  return count;
}

// The prefix is shared by the whole Wine run: the settings found there are
// put back after the test.
class SystemProxy : public installer_testing::InstallerRun {
 protected:
  SystemProxy() : InstallerRun("proxy") {}
  void SetUp() override {
    InstallerRun::SetUp();
    if (HasFatalFailure()) return;
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, &disposition));
    created_key_ = disposition == REG_CREATED_NEW_KEY;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, kSettingsValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::string value(size, '\0');
      if (RegQueryValueExW(key, kSettingsValue, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
          ERROR_SUCCESS) {
        value.resize(size);
        saved_ = value;
        saved_type_ = type;
      }
    }
    RegCloseKey(key);
  }
  void TearDown() override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      if (saved_)
        RegSetValueExW(key, kSettingsValue, 0, saved_type_, reinterpret_cast<const BYTE*>(saved_->data()),
                       static_cast<DWORD>(saved_->size()));
      else
        RegDeleteValueW(key, kSettingsValue);
      RegCloseKey(key);
    }
    if (created_key_) RegDeleteKeyW(HKEY_CURRENT_USER, kConnectionsKey);
    InstallerRun::TearDown();
  }
  static bool SetSettings(const std::string& record) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
    const bool ok = RegSetValueExW(key, kSettingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(record.data()),
                                   static_cast<DWORD>(record.size())) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  }

  bool created_key_ = false;
  std::optional<std::string> saved_;
  DWORD saved_type_ = REG_BINARY;
};

TEST_F(SystemProxy, DownloadsAndTheUploadFollowTheUsersProxy) {
  // The demo package padded past 20 MiB (a program ignores what follows its
  // image), which the segmented downloader fetches as two ranges.
  const fs::path staged = root_ / "staged.exe";
  fs::copy_file(demo_package_, staged);
  std::ofstream(staged, std::ios::binary | std::ios::app) << vantelo_testing::PackageBytes(20 * 1048576, 5);
  const std::string md5 = Utils::FileMd5(U8(staged));
  fs::create_directories(root_ / "www" / md5);
  fs::rename(staged, root_ / "www" / md5 / kPackageName);
  fs::create_directories(root_ / "empty");
  std::string error;
  auto server = NginxServer::Start(U8(root_ / "www"), {.redirect_target = "/" + md5 + "/" + kPackageName}, &error);
  ASSERT_TRUE(server) << error;
  auto proxy = NginxServer::Start(U8(root_ / "empty"), {.forward_proxy = true}, &error);
  ASSERT_TRUE(proxy) << error;
  testing_support::Collector collector;
  ASSERT_TRUE(collector.ok()) << collector.error();
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy->port());

  struct Case {
    const char* name;
    int download_type;
    std::string bypass;
    bool through_proxy;
  } cases[] = {
      {"single stream", 1, "", true},
      {"segmented, another host bypassed", 3, "*.example.com;<local>", true},
      {"single stream, bypassed", 1, "*.example.com;127.0.0.1", false},
      {"segmented, bypassed by a pattern", 3, "127.*", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetSettings(ConnectionSettings(proxy_address, c.bypass))) << c.name;
    ASSERT_TRUE(collector.Clear());
    const size_t before = proxy->RequestLog().size();
    const int exit_code = WaitExit(Spawn({"-isenableappsensors=true", "-analyticsurl=" + collector.url(),
                                          "-downloadurl=" + server->BaseUrl() + "/software/222",
                                          "-downloadtype=" + std::to_string(c.download_type)}));
    EXPECT_EQ(0, exit_code) << c.name << "\n" << Read("out.txt") << Read("err.txt");
    EXPECT_TRUE(Installed()) << c.name;
    auto log = proxy->RequestLog();
    log.erase(log.begin(), log.begin() + static_cast<long>(before));
    const int ranges = c.download_type == 3 ? 2 : 1;
    EXPECT_EQ(c.through_proxy, CountLines(log, "HEAD /software/222") >= 1) << c.name;
    // The two ranges may take over pieces of each other: more requests than
    // ranges, every one of them through the proxy.
    const int gets = CountLines(log, "GET /" + md5 + "/");
    if (c.through_proxy) {
      EXPECT_GE(gets, ranges) << c.name;
    } else {
      EXPECT_EQ(0, gets) << c.name;
    }
    EXPECT_EQ(c.through_proxy, CountLines(log, "POST /sa") >= 1) << c.name;
    // The analytics arrive either way.
    EXPECT_FALSE(collector.State().batches.empty()) << c.name;
    fs::remove_all(root_ / "Programs");
  }
}

}  // namespace
