/*
 * Tests the settings record. Each test writes a configuration file into a fresh temporary folder
 * and builds InstallerSettings against an executable path in that folder, then checks the fields
 * it gets. The tests cover defaults with and without a file, the file's keys, command-line
 * overrides, the clamping of DownloadScale, text that is not a configuration at all, the checks of
 * PinnedSha256 and PublicKeys, the splitting of mirror lists and the expansion of "${ROUTE}".
 */
#include "app/installer_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "utils/path.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Gives every test its own folder, so a configuration file written by one test never reaches
// another.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, and anything left in it is removed before the
    // test starts.
    dir_ = fs::temp_directory_path() / ("vantelo_settings_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The fixture never creates this file. The record looks for the configuration file in its folder
  // and takes ExeName from its name, as NoConfigurationFile shows.
  std::wstring Exe() const { return (dir_ / "VanteloInstaller.exe").wstring(); }
  // Binary mode writes "\r\n" and "\n" exactly as given, so each test chooses its own line
  // endings.
  void Config(const std::string& text) { std::ofstream(dir_ / "KavrinInstallerConfig.ini", std::ios::binary) << text; }
  fs::path dir_;
};

// With no file, every field keeps its compiled-in default, and ExeName is the file name of the
// path given.
TEST_F(Settings, NoConfigurationFile) {
  InstallerSettings s(Exe());
  EXPECT_EQ(L"VanteloInstaller.exe", s.ExeName);
  EXPECT_FALSE(s.IsCheckNet);
  EXPECT_TRUE(s.IsEnableAppSensors);
  EXPECT_EQ(1, s.DownloadType);
  EXPECT_DOUBLE_EQ(0.7, s.DownloadScale);
  EXPECT_EQ(L".downloader", s.DlAppNameSuffix);
  EXPECT_EQ(kDefaultDownloadUrl, s.DownloadUrl);
  EXPECT_NE(std::wstring::npos, s.DownloadUrl.find(L"/software/222"));
  EXPECT_EQ(L"VanteloPDFconverter", s.AppName);
  EXPECT_EQ(L"1.7.9", s.AppVersion);
  EXPECT_EQ(L"IN", s.AbGroup);
  EXPECT_TRUE(s.CurlReady);
}

// A file holding only the section header turns IsCheckNet on, although its default is false. A
// present file therefore differs from a missing one.
TEST_F(Settings, EmptySectionTurnsTheNetworkCheckOn) {
  Config("[Install]\r\n");
  InstallerSettings s(Exe());
  EXPECT_TRUE(s.IsCheckNet);
  EXPECT_TRUE(s.IsEnableAppSensors);
  EXPECT_EQ(1, s.DownloadType);
  EXPECT_DOUBLE_EQ(0.7, s.DownloadScale);
  EXPECT_EQ(kDefaultDownloadUrl, s.DownloadUrl);
}

// "${ROUTE}" is replaced at both places, here by the non-XP route. "TRUE" still reads as false.
// "0.5abc" yields 0.5, because the trailing text after the number is dropped. The key
// m_DlAppVersion fills DlAppVersion.
TEST_F(Settings, EveryKeyOfTheFile) {
  Config("[Install]\r\nDownloadUrl=http://127.0.0.1:8080/${ROUTE}/x/${ROUTE}\r\nDownloadType=3\r\n"
         "IsCheckNet=TRUE\r\nIsEnableAppSensors=false\r\nDlAppNameSuffix=.dl\r\nm_DlAppVersion=2.0\r\n"
         "DownloadScale=0.5abc\r\nInstCmd=/a /b\r\n");
  InstallerSettings s(Exe());
  EXPECT_EQ(L"http://127.0.0.1:8080/download_silent/x/download_silent", s.DownloadUrl);
  EXPECT_EQ(3, s.DownloadType);
  EXPECT_FALSE(s.IsCheckNet);
  EXPECT_FALSE(s.IsEnableAppSensors);
  EXPECT_EQ(L".dl", s.DlAppNameSuffix);
  EXPECT_EQ(L"2.0", s.DlAppVersion);
  EXPECT_DOUBLE_EQ(0.5, s.DownloadScale);
  EXPECT_EQ(L"/a /b", s.InstCmd);
}

// Whatever the text, the stored share ends up within 0..1. Text that is not a number, an infinity,
// NaN and a negative value all give 0. For example, 7 gives 1 and 0.25 stays 0.25.
TEST_F(Settings, BadScalesNeverReachTheRecord) {
  struct Case {
    const char* value;
    double expected;
  } cases[] = {{"letters", 0.0}, {"1e999", 0.0}, {"nan", 0.0}, {"-0.5", 0.0}, {"7", 1.0}, {"0.25", 0.25}};
  for (const auto& c : cases) {
    Config(std::string("[Install]\nDownloadScale=") + c.value + "\n");
    InstallerSettings s(Exe());
    EXPECT_DOUBLE_EQ(c.expected, s.DownloadScale) << c.value;
  }
  // One record serves all the switches. Each switch overwrites the value left by the previous
  // case, so every case is checked on its own.
  InstallerSettings s(Exe());
  for (const auto& c : cases) {
    s.ApplyCommandLine(std::wstring(L"p.exe -downloadscale=") + std::wstring(c.value, c.value + std::strlen(c.value)));
    EXPECT_TRUE(std::isfinite(s.DownloadScale));
    EXPECT_DOUBLE_EQ(c.expected, s.DownloadScale) << c.value;
  }
}

// The file holds stray control bytes, an unclosed section header, an empty key, an empty
// DownloadType and a 5000-character URL. DownloadType stays at 1, and the URL is cut to at most
// 259 characters.
TEST_F(Settings, GarbageFileKeepsDefaults) {
  std::ofstream(dir_ / "KavrinInstallerConfig.ini", std::ios::binary)
      << "\x01\xFF\x00garbage\n[Install\n=\n[Install]\nDownloadType=\nDownloadUrl="s + std::string(5000, 'u') + "\n";
  InstallerSettings s(Exe());
  EXPECT_EQ(1, s.DownloadType);
  EXPECT_LE(s.DownloadUrl.size(), 259u);
}

// Files that are no configuration at all read as an empty file: every
// setting at the default of a file that is there.
TEST_F(Settings, FilesThatAreNoConfigurationReadAsAnEmptyOne) {
  // The reference uses an empty file rather than no file, because the mere presence of a file
  // changes IsCheckNet.
  Config("");
  const std::wstring defaults = InstallerSettings(Exe()).Describe();
  // A fixed seed makes every run write the same bytes, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(256 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string every_byte;
  for (int round = 0; round < 64; ++round)
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b == '[' ? ' ' : b);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"random bytes", noise},
      {"every byte value", every_byte},
      {"NULs", std::string(100000, '\0')},
      {"one huge line", std::string(8 << 20, 'x')},
      {"a huge section name", "[" + std::string(1 << 20, 'I') + "]\nDownloadType=3\n"},
  };
  for (const auto& c : cases) {
    // trunc replaces the whole file for each case, so no bytes from the previous case remain.
    std::ofstream(dir_ / "KavrinInstallerConfig.ini", std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(defaults, InstallerSettings(Exe()).Describe()) << c.name;
  }
}

TEST_F(Settings, CommandLineOverrides) {
  Config("[Install]\nDownloadType=2\nIsCheckNet=true\n");
  InstallerSettings s(Exe());
  // The quotes keep the blank inside the InstCmd value. "-ischecknet" without a value sets false.
  // "-DownloadUrl" in mixed case is not recognised, so the default URL stays.
  s.ApplyCommandLine(L"p.exe -downloadtype=3 \"-instcmd=/a /b\" -ischecknet -DownloadUrl=http://ignored");
  EXPECT_EQ(3, s.DownloadType);
  EXPECT_EQ(L"/a /b", s.InstCmd);
  EXPECT_FALSE(s.IsCheckNet);
  EXPECT_EQ(kDefaultDownloadUrl, s.DownloadUrl);

  // When a switch is repeated, the first one wins, giving 2. "True" reads as false. "-downloadurl"
  // without a value empties the URL.
  s.ApplyCommandLine(L"p.exe -downloadtype=2 -downloadtype=3 -isenableappsensors=True -downloadurl");
  EXPECT_EQ(2, s.DownloadType);
  EXPECT_FALSE(s.IsEnableAppSensors);
  EXPECT_EQ(L"", s.DownloadUrl);

  // A downloadtype that is not a number gives 0.
  s.ApplyCommandLine(L"p.exe -downloadtype=abc -dlappnamesuffix=.x -dlappversion=9 -downloadscale=0.3");
  EXPECT_EQ(0, s.DownloadType);
  EXPECT_EQ(L".x", s.DlAppNameSuffix);
  EXPECT_EQ(L"9", s.DlAppVersion);
  EXPECT_DOUBLE_EQ(0.3, s.DownloadScale);

  // A value too large for an int gives 0, not a wrapped number.
  s.ApplyCommandLine(L"p.exe -downloadtype=99999999999");
  EXPECT_EQ(0, s.DownloadType);
}

// The pinned digest comes from the file or the switch (the switch wins);
// anything but 64 hexadecimal digits is refused, never silently ignored.
TEST_F(Settings, PinnedSha256FromFileOrSwitch) {
  const std::string digest(32, 'A');
  // The first 32 digits are upper case. The expectation below shows that PinnedSha256 returns them
  // in lower case.
  Config("[Install]\r\nPackageSha256=" + digest + std::string(32, 'b') + "\r\n");
  InstallerSettings s(Exe());
  EXPECT_EQ(std::string(32, 'a') + std::string(32, 'b'), s.PinnedSha256());
  // The switch replaces the value read from the file.
  s.ApplyCommandLine(L"p.exe -sha256=" + std::wstring(64, L'0'));
  EXPECT_EQ(std::string(64, '0'), s.PinnedSha256());
  struct Case {
    std::wstring value;
    bool valid;
  } cases[] = {
      {L"", true}, {std::wstring(63, L'a'), false}, {std::wstring(65, L'a'), false},
      {std::wstring(63, L'a') + L"g", false}, {std::wstring(63, L'a') + L" ", false},
  };
  for (const Case& c : cases) {
    s.PackageSha256 = c.value;
    EXPECT_EQ(c.valid, s.PinnedSha256().has_value()) << c.value.size();
  }
  Config("[Install]\r\n");
  // When the file has no such key, the result is an empty string, not nullopt.
  EXPECT_EQ(std::string(), InstallerSettings(Exe()).PinnedSha256());
}

// The publisher's keys come from the file or the switch (the switch wins),
// several separated by commas; a list with anything that is no minisign key
// line is refused as a whole.
TEST_F(Settings, PublicKeysFromFileOrSwitch) {
  // The two keys differ in their first id byte and their last key byte. FormatPublicKey turns each
  // into the text line that PublicKeys parses.
  download_signature::PublicKey first, second;
  first.id[0] = 1;
  second.id[0] = 2;
  second.key[31] = 7;
  const std::string a = download_signature::FormatPublicKey(first);
  const std::string b = download_signature::FormatPublicKey(second);
  Config("[Install]\r\nPackagePublicKey=" + a + "\r\n");
  InstallerSettings s(Exe());
  ASSERT_TRUE(s.PublicKeys().has_value());
  ASSERT_EQ(1u, s.PublicKeys()->size());
  EXPECT_EQ(first.id, s.PublicKeys()->at(0).id);
  // The switch lists the second key first, and the checks below show that this order is kept.
  s.ApplyCommandLine(L"p.exe -publickey=" + Utils::Utf8ToWide(b + "," + a));
  ASSERT_TRUE(s.PublicKeys().has_value());
  ASSERT_EQ(2u, s.PublicKeys()->size());
  EXPECT_EQ(second.key, s.PublicKeys()->at(0).key);
  struct Case {
    std::string value;
    bool valid;
  } cases[] = {
      {"", true}, {a + ",", true}, {a.substr(1), false}, {a + "," + b.substr(0, 40), false},
      {a + "\xE4\xB8\xAD", false}, {"RWQ", false},
  };
  for (const Case& c : cases) {
    s.PackagePublicKey = Utils::Utf8ToWide(c.value);
    EXPECT_EQ(c.valid, s.PublicKeys().has_value()) << c.value;
  }
  Config("[Install]\r\n");
  // A file without the key gives an empty list, not nullopt.
  EXPECT_TRUE(InstallerSettings(Exe()).PublicKeys()->empty());
}

// Mirrors from the file (a list longer than the other keys may be) or the
// switch (which wins), split at "|", blanks and empty entries dropped.
TEST_F(Settings, MirrorUrlsFromFileOrSwitch) {
  // The host of 300 characters is longer than the 259 characters to which GarbageFileKeepsDefaults
  // sees DownloadUrl cut, yet it survives whole in the mirror list.
  const std::string long_host(300, 'm');
  // The blanks around entries, the entry made only of blanks and the trailing empty entry are all
  // dropped, which leaves two URLs.
  Config("[Install]\r\nMirrorUrls= http://a/x | |http://" + long_host + "/y|\r\n");
  InstallerSettings s(Exe());
  EXPECT_EQ((std::vector<std::wstring>{L"http://a/x", L"http://" + std::wstring(300, L'm') + L"/y"}), s.MirrorUrls);
  // The switch replaces the whole list, and every "${ROUTE}" in it is expanded.
  s.ApplyCommandLine(L"p.exe -mirrors=http://b/${ROUTE}/1|http://c/2");
  EXPECT_EQ((std::vector<std::wstring>{InstallerSettings::ExpandRoute(L"http://b/${ROUTE}/1"), L"http://c/2"}),
            s.MirrorUrls);
  EXPECT_EQ(std::wstring::npos, s.MirrorUrls[0].find(L"${ROUTE}"));
  // An empty list clears MirrorUrls.
  s.SetMirrorUrls(L"");
  EXPECT_TRUE(s.MirrorUrls.empty());
  Config("[Install]\r\n");
  EXPECT_TRUE(InstallerSettings(Exe()).MirrorUrls.empty());
}

// "XP", "XP-" and "XP+" each select the XP route, while "10" selects the plain one. Every
// occurrence of "${ROUTE}" is replaced, and a URL without it comes back unchanged.
TEST(ExpandRoute, ByVersionName) {
  EXPECT_EQ(L"h/download_silent_xp/a", InstallerSettings::ExpandRoute(L"h/${ROUTE}/a", L"XP"));
  EXPECT_EQ(L"h/download_silent_xp/a", InstallerSettings::ExpandRoute(L"h/${ROUTE}/a", L"XP-"));
  EXPECT_EQ(L"h/download_silent_xp/a", InstallerSettings::ExpandRoute(L"h/${ROUTE}/a", L"XP+"));
  EXPECT_EQ(L"h/download_silent/a/download_silent", InstallerSettings::ExpandRoute(L"h/${ROUTE}/a/${ROUTE}", L"10"));
  EXPECT_EQ(L"h/plain", InstallerSettings::ExpandRoute(L"h/plain", L"XP"));
}

}  // namespace
