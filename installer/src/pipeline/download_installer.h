// The download-and-install controller: one Start runs, in order, the
// download of the package into the install folder, the silent uninstall of
// the previous version (when its uninstaller exists), and the silent run of
// the downloaded package. The previous version goes only once the new
// package is there and verified: a download that fails leaves it whole.
//
// Every report of every stage reaches the observer unchanged, on the stage's
// own worker thread, before the controller acts on it:
//   1001 DL_CODE_START      create every missing folder of the install folder
//   1003 DL_CODE_SUCCESS    uninstall the previous version, or start the package run
//   1004 DL_CODE_FAIL       delete the package file; the pipeline ends
//   1005 DL_CODE_RETRY      start the same downloader again (from its own thread)
//   5003 UNIST_CODE_SUCCESS start the package run (the download again first
//                           when the uninstall took the package with it)
//   5004, 5005              delete the package file; the pipeline ends
//   2003, 2004              delete the package file
// Every other code is only forwarded. A failure carries its cause with it
// (StageReport): the download's typed cause, or why a child could not start.
// The observer must be safe to call from any of these threads and from two
// at once. The controller takes no locks and has no cancel: once started, a
// stage runs to its end.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/downloader.h"
#include "pipeline/package_runner.h"
#include "pipeline/stage_callback.h"

class CDownloader;
class UnInstaller;

// Everything one install needs, handed to the controller once, with Start.
struct InstallRequest {
  // The folder the package installs into; the package is downloaded there.
  std::wstring folder;
  // The package.
  std::wstring url;
  std::vector<std::wstring> mirror_urls;  // other URLs of the same package; may be empty
  DownloadType download_type = DownloadType::kSingleStream;
  // What the package must be: the MD5 comes with the final URL; a pinned
  // SHA-256 (64 lower-case hex digits, or empty) and the publisher's public
  // keys (may be empty) come from the settings.
  std::string pinned_sha256;
  std::vector<download_signature::PublicKey> publisher_keys;
  // The previous version's uninstaller, run once the package is downloaded;
  // empty: none.
  std::wstring old_uninstaller;
  // How the package runs: extra arguments (may be empty), the shortcuts
  // chosen and the two privilege flags.
  std::wstring inst_cmd;
  bool desktop_shortcut = true;
  bool quick_launch_shortcut = true;
  bool console_user_is_admin = true;
  bool process_is_admin = false;
  // The download's surroundings: whether libcurl's set-up worked, where
  // partial data waits between runs (empty: beside the package), and who
  // hears of failed size queries (may be empty).
  bool curl_ready = true;
  std::wstring partial_folder;
  SizeFailureCallback on_size_failure;
};

class CDownloadInstaller {
 public:
  explicit CDownloadInstaller(StageObserver observer);
  // Deletes the stages in pipeline order, each waiting for its worker: the
  // downloader, the uninstaller (which may start the package run), the runner.
  ~CDownloadInstaller();
  CDownloadInstaller(const CDownloadInstaller&) = delete;
  CDownloadInstaller& operator=(const CDownloadInstaller&) = delete;

  // Starts the first stage of |request| and returns. The downloader and the
  // runner made by the first Start are kept: a later Start (a retry) reuses
  // them with the URL, download settings and package path of the first
  // request; its folder, uninstaller, shortcuts and flags are its own. A
  // later Start first waits for the previous package run to finish its
  // clean-up, so that clean-up never deletes the new package.
  void Start(InstallRequest request);

  std::wstring package_path() const;
  // The bytes of the package downloaded so far, partial files included (for
  // a speed display). Any thread.
  int64_t downloaded_bytes() const;

  // The file name of the old uninstaller's copy; an install must not start
  // while a program of this name runs.
  static constexpr wchar_t kUninstallerCopyName[] = L"VanteloPDFconverter_un_asa.exe";

  // installDir + "__Package_VanteloPDFconverter.exe".
  static std::wstring PackagePathFor(const std::wstring& install_dir);
  // The private temp folder + kUninstallerCopyName; empty when the temp
  // folder is not available.
  static std::wstring UninstallerCopyPath();

 private:
  void OnDownload(int32_t code, double value, const wchar_t* text, DownloadCause cause);
  void OnUninstall(int32_t code, double value, const wchar_t* text);
  void OnInstall(int32_t code, double value, const wchar_t* text);
  void StartUninstall(const std::wstring& old_uninstaller);
  void DeletePackage();
  PackageRunChoices run_choices() const;
  std::string package_md5() const;

  std::unique_ptr<UnInstaller> uninstaller;
  std::unique_ptr<CDownloader> downloader;
  std::unique_ptr<PackageRunner> runner;
  std::wstring installDir;
  std::wstring packagePath;
  std::wstring downloadPath;  // the package path the downloader and the runner were made with
  PackageRunChoices runChoices;  // of the latest Start
  // The MD5 of the package as the downloader checked it; the package runs
  // only while it still reads so.
  std::string packageMd5;
  // The previous version's uninstaller of the latest Start, and whether it
  // has run (the previous version is gone).
  std::wstring oldUninstaller;
  bool previousUninstalled = false;
  // Why the uninstaller could not be copied; empty when it could.
  std::wstring copyError;
  // Guards installDir, packagePath, downloadPath, runChoices, packageMd5
  // and the two above: a stage's thread may
  // still clean up after its final report while the UI thread starts again.
  mutable std::mutex pathsMutex;
  const StageObserver observer;
};
