/*
 * Keeps the installer's settings in one instance for the whole process, built during static
 * initialization. The built-in defaults come first, then the INI file beside the executable, then
 * the switches when ApplyCommandLine is called; each later source overrides the one before it.
 * Each URL passes through ExpandRoute, which replaces a route placeholder according to the system
 * version name. PinnedSha256 and PublicKeys check the raw text and answer nullopt when it cannot
 * be used. Describe writes every field as a key=value line.
 */
#include "app/installer_settings.h"

#include "utils/command_line.h"
#include "utils/debug_log.h"
#include "utils/path.h"
#include "utils/profile.h"
#include "utils/system.h"
#include "utils/text.h"

// Also the fallback for the DownloadUrl key when the file is present but has no such key.
const wchar_t kDefaultDownloadUrl[] = L"http://dl.kavrinsoft.com/software/222";
const wchar_t kConfigFileName[] = L"KavrinInstallerConfig.ini";

namespace {
constexpr wchar_t kSection[] = L"Install";
constexpr wchar_t kRoutePlaceholder[] = L"${ROUTE}";
#ifndef VANTELO_PACKAGE_PUBLIC_KEY
// Unless the build defines a key, PackagePublicKey starts out empty.
#define VANTELO_PACKAGE_PUBLIC_KEY ""
#endif
constexpr char kBuiltInPublicKey[] = VANTELO_PACKAGE_PUBLIC_KEY;
// The buffer size in characters for reading MirrorUrls, larger than the one the other keys get.
constexpr size_t kMirrorListChars = 4096;
}  // namespace

InstallerSettings::InstallerSettings() : InstallerSettings(Utils::ExecutablePath()) {}

InstallerSettings::InstallerSettings(const std::wstring& executable_path) {
  // The defaults are set before LoadConfigFile: the file's PackagePublicKey lookup uses the
  // built-in key as its fallback.
  DownloadUrl = ExpandRoute(kDefaultDownloadUrl);
  PackagePublicKey = Utils::ToWide(kBuiltInPublicKey, Utils::kCodePageUtf8);
  LoadConfigFile(executable_path);
}

// A function-local static is created on the first call, and C++11 makes that initialization
// thread-safe.
InstallerSettings& InstallerSettings::Instance() {
  static InstallerSettings settings;
  return settings;
}

// The record exists, and the configuration file has been read, before main.
static InstallerSettings& g_settings_created_before_entry = InstallerSettings::Instance();

void InstallerSettings::LoadConfigFile(const std::wstring& executable_path) {
  std::wstring exe = executable_path;
  // Paths longer than 260 characters are cut to 260 before the name and the folder are taken from
  // them.
  if (exe.size() > 260) exe.resize(260);
  ExeName = Utils::FileNamePart(exe);
  const std::wstring config = Utils::JoinPath(Utils::FolderPart(exe), kConfigFileName);
  // With no file, or with a folder of that name, only the app name and version are set; every
  // other field keeps its in-class value.
  if (!Utils::FileExists(config) || Utils::IsDirectory(config)) {
    AppName = L"VanteloPDFconverter";
    AppVersion = L"" VANTELO_PRODUCT_VERSION;
    return;
  }
  SetDownloadUrl(Utils::GetProfileString(kSection, L"DownloadUrl", kDefaultDownloadUrl, config));
  DownloadType = Utils::GetProfileInt(kSection, L"DownloadType", 1, config);
  // Only the exact text "true" counts as true, so "True" or "1" gives false; a missing key gives
  // true.
  IsCheckNet = Utils::GetProfileString(kSection, L"IsCheckNet", L"true", config) == L"true";
  IsEnableAppSensors = Utils::GetProfileString(kSection, L"IsEnableAppSensors", L"true", config) == L"true";
  DlAppNameSuffix = Utils::GetProfileString(kSection, L"DlAppNameSuffix", L".downloader", config);
  // The file's key for this field is m_DlAppVersion.
  DlAppVersion = Utils::GetProfileString(kSection, L"m_DlAppVersion", L"", config);
  // A value with no number in front, or one out of range, counts as 0.
  DownloadScale = SanitizeScale(Utils::ParseDouble(Utils::GetProfileString(kSection, L"DownloadScale", L"0.7", config)).value_or(0.0));
  InstCmd = Utils::GetProfileString(kSection, L"InstCmd", L"", config);
  PackageSha256 = Utils::GetProfileString(kSection, L"PackageSha256", L"", config);
  PackagePublicKey = Utils::GetProfileString(kSection, L"PackagePublicKey", PackagePublicKey.c_str(), config);
  // Room for several URLs, unlike the other keys.
  SetMirrorUrls(Utils::GetProfileString(kSection, L"MirrorUrls", L"", config, kMirrorListChars));
  // The same values as in the branch without a file, set once every other key has been read.
  AppName = L"VanteloPDFconverter";
  AppVersion = L"" VANTELO_PRODUCT_VERSION;
}

void InstallerSettings::SetDownloadUrl(const std::wstring& url) { DownloadUrl = ExpandRoute(url); }

// Splits the list on '|', trims spaces and tabs, drops empty parts and expands the route in each
// URL. With "start <= size" the part after the last '|' is also read. For example " a | |b|" gives
// "a" and "b", and an empty list gives none.
void InstallerSettings::SetMirrorUrls(const std::wstring& list) {
  MirrorUrls.clear();
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L'|', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring url = list.substr(start, end - start);
    const size_t first = url.find_first_not_of(L" \t");
    const size_t last = url.find_last_not_of(L" \t");
    url = first == std::wstring::npos ? L"" : url.substr(first, last - first + 1);
    if (!url.empty()) MirrorUrls.push_back(ExpandRoute(url));
    start = end + 1;
  }
}

// The system version is queried only when the placeholder is present.
std::wstring InstallerSettings::ExpandRoute(const std::wstring& url) {
  if (url.find(kRoutePlaceholder) == std::wstring::npos) return url;
  std::wstring family, name;
  Utils::GetWindowsVersionName(family, name);
  return ExpandRoute(url, name);
}

std::wstring InstallerSettings::ExpandRoute(const std::wstring& url, const std::wstring& version_name) {
  if (url.find(kRoutePlaceholder) == std::wstring::npos) return url;
  // Any version name that contains "XP" picks the xp route; every other name picks the plain one.
  const wchar_t* route = version_name.find(L"XP") != std::wstring::npos ? L"download_silent_xp" : L"download_silent";
  return Utils::ReplaceAll(url, kRoutePlaceholder, route);
}

double InstallerSettings::SanitizeScale(double scale) {
  if (!(scale >= 0.0)) return 0.0;  // also catches NaN
  // Clamps the value into [0, 1].
  return scale > 1.0 ? 1.0 : scale;
}

void InstallerSettings::ApplyCommandLine() { ApplyCommandLine(Utils::ProcessCommandLine()); }

void InstallerSettings::ApplyCommandLine(const std::wstring& command_line) {
  const Utils::CommandLine cl(command_line);
  if (cl.Has(L"-downloadurl")) SetDownloadUrl(cl.GetString(L"-downloadurl"));
  if (cl.Has(L"-downloadtype")) DownloadType = cl.GetInt(L"-downloadtype");
  // The getter hands back its default for a value that is no number; a NaN
  // must never reach the progress mapping, so such a value counts as 0, the
  // same as in the configuration file.
  if (cl.Has(L"-downloadscale")) DownloadScale = SanitizeScale(cl.GetDouble(L"-downloadscale", 0.0));
  if (cl.Has(L"-ischecknet")) IsCheckNet = cl.GetBool(L"-ischecknet");
  if (cl.Has(L"-isenableappsensors")) IsEnableAppSensors = cl.GetBool(L"-isenableappsensors");
  if (cl.Has(L"-dlappnamesuffix")) DlAppNameSuffix = cl.GetString(L"-dlappnamesuffix");
  if (cl.Has(L"-dlappversion")) DlAppVersion = cl.GetString(L"-dlappversion");
  if (cl.Has(L"-instcmd")) InstCmd = cl.GetString(L"-instcmd");
  if (cl.Has(L"-sha256")) PackageSha256 = cl.GetString(L"-sha256");
  if (cl.Has(L"-publickey")) PackagePublicKey = cl.GetString(L"-publickey");
  // The switch replaces the file's whole mirror list, because SetMirrorUrls clears it first.
  if (cl.Has(L"-mirrors")) SetMirrorUrls(cl.GetString(L"-mirrors"));
}

std::optional<std::vector<download_signature::PublicKey>> InstallerSettings::PublicKeys() const {
  std::vector<download_signature::PublicKey> keys;
  for (wchar_t c : PackagePublicKey)
    if (c > 0x7e) return std::nullopt;  // base64, commas and spaces only
  // The text is converted to UTF-8 only after the loop has rejected every character above 0x7e.
  if (!download_signature::ParsePublicKeyList(Utils::ToMultiByte(PackagePublicKey, Utils::kCodePageUtf8), &keys,
                                              nullptr))
    return std::nullopt;
  return keys;
}

std::optional<std::string> InstallerSettings::PinnedSha256() const {
  // An empty value means no pin; it answers an empty string, not nullopt, so it passes the
  // start-up check.
  if (PackageSha256.empty()) return std::string();
  if (PackageSha256.size() != 64) return std::nullopt;
  std::string normalized;
  // Upper-case hex digits are lowered, so "AB…" and "ab…" pin the same digest.
  for (wchar_t c : PackageSha256) {
    if (c >= L'0' && c <= L'9') normalized += static_cast<char>(c);
    else if (c >= L'a' && c <= L'f') normalized += static_cast<char>(c);
    else if (c >= L'A' && c <= L'F') normalized += static_cast<char>(c - L'A' + L'a');
    else return std::nullopt;
  }
  return normalized;
}

std::wstring InstallerSettings::Describe() const {
  // The mirror list is joined again with '|'; InstallerMain writes each line to the trace
  // separately.
  auto b = [](bool v) { return std::wstring(v ? L"true" : L"false"); };
  std::wstring mirrors;
  for (const std::wstring& mirror : MirrorUrls) mirrors += (mirrors.empty() ? L"" : L"|") + mirror;
  return L"AppName=" + AppName + L"\nAppVersion=" + AppVersion + L"\nExeName=" + ExeName +
         L"\nDlAppNameSuffix=" + DlAppNameSuffix + L"\nDlAppVersion=" + DlAppVersion +
         L"\nInstCmd=" + InstCmd + L"\nDownloadUrl=" + DownloadUrl +
         L"\nDownloadType=" + std::to_wstring(DownloadType) + L"\nIsCheckNet=" + b(IsCheckNet) +
         L"\nIsEnableAppSensors=" + b(IsEnableAppSensors) +
         L"\nDownloadScale=" + Utils::FormatWide(L"%g", DownloadScale) + L"\nCurlReady=" + b(CurlReady) + L"\nPackageSha256=" + PackageSha256 +
         L"\nPackagePublicKey=" + PackagePublicKey +
         L"\nMirrorUrls=" + mirrors +
         L"\nAbGroup=" + AbGroup;
}
