// The one process-wide settings record: compiled-in defaults, then the
// configuration file "KavrinInstallerConfig.ini" beside the executable
// (section "Install"), then the command line. Written only during start-up,
// read without locking afterwards (CurlReady aside).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "download/package_signature.h"

struct InstallerSettings {
  // Creates the record with its defaults and reads the configuration file
  // beside |executable_path| (the running program's path by default).
  InstallerSettings();
  explicit InstallerSettings(const std::wstring& executable_path);

  // The process-wide record; created before main runs.
  static InstallerSettings& Instance();

  std::wstring AppName = L"VanteloPDFconverter";
  std::wstring AppVersion = L"" VANTELO_PRODUCT_VERSION;
  std::wstring ExeName = L"NULL";
  std::wstring DlAppNameSuffix = L".downloader";
  std::wstring DlAppVersion;
  std::wstring InstCmd;
  std::wstring DownloadUrl;
  int DownloadType = 1;
  bool IsCheckNet = false;
  bool IsEnableAppSensors = true;
  double DownloadScale = 0.7;
  bool CurlReady = true;
  // The package's SHA-256 as configured ("PackageSha256", "-sha256="); empty
  // for none. Checked at start-up (see PinnedSha256).
  std::wstring PackageSha256;
  // The publisher's public keys as configured ("PackagePublicKey",
  // "-publickey="): minisign key lines separated by commas; the key built in
  // (the CMake option VANTELO_PACKAGE_PUBLIC_KEY) unless the file or the
  // command line names others. Checked at start-up (see PublicKeys).
  std::wstring PackagePublicKey;
  std::wstring AbGroup = L"IN";
  // Further URLs of the package ("MirrorUrls", "-mirrors=", separated by
  // "|"), each with "${ROUTE}" expanded; tried in order after DownloadUrl.
  std::vector<std::wstring> MirrorUrls;

  // Reads the configuration file beside |executable_path|; a missing file
  // leaves the defaults. Never fails.
  void LoadConfigFile(const std::wstring& executable_path);
  // Stores ExpandRoute(url) in DownloadUrl.
  void SetDownloadUrl(const std::wstring& url);
  // Stores the URLs of a "|"-separated |list| in MirrorUrls: blanks around
  // each removed, empty ones left out, "${ROUTE}" expanded.
  void SetMirrorUrls(const std::wstring& list);
  // Overrides fields from the switches of |command_line| (the process's own
  // command line by default).
  void ApplyCommandLine();
  void ApplyCommandLine(const std::wstring& command_line);

  // Replaces every "${ROUTE}" by "download_silent_xp" on XP-era systems,
  // otherwise by "download_silent".
  static std::wstring ExpandRoute(const std::wstring& url);
  static std::wstring ExpandRoute(const std::wstring& url, const std::wstring& version_name);

  // A download share outside 0..1 is clamped; callers get a usable fraction.
  static double SanitizeScale(double scale);

  // The pinned SHA-256 in lower case: empty when none is configured; nullopt
  // when the configured text is not 64 hexadecimal digits.
  std::optional<std::string> PinnedSha256() const;

  // The keys of PackagePublicKey (none when it is empty); nullopt when one
  // of them is not a minisign public key line.
  std::optional<std::vector<download_signature::PublicKey>> PublicKeys() const;

  // Every field as "Name=value" lines, for the trace and the README demo.
  std::wstring Describe() const;
};

extern const wchar_t kDefaultDownloadUrl[];
extern const wchar_t kConfigFileName[];
