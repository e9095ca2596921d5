#include "pipeline/download_installer.h"

#include <cerrno>
#include <cstdio>

#include "download/downloader.h"
#include "pipeline/package_runner.h"
#include "pipeline/report_codes.h"
#include "pipeline/uninstaller.h"
#include "utils/debug_log.h"
#include "utils/digest.h"
#include "utils/exception.h"
#include "utils/path.h"
#include "utils/system.h"

namespace {

constexpr wchar_t kPackageFileName[] = L"__Package_VanteloPDFconverter.exe";

// Copies |from| over |to| with the C runtime's narrow file functions;
// |sha256| receives the SHA-256 of the bytes written, which the copy must
// still have when it is started. Returns why it failed (what and the
// system's error), empty on success; a half-written copy is removed, so the
// uninstall reports a missing copy.
std::wstring CopyReplacing(const std::wstring& from, const std::wstring& to, std::string& sha256) {
  sha256.clear();
  if (to.empty()) return L"no temp folder for the uninstaller's copy";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(Utils::NarrowPath(from).c_str(), "rb"), &std::fclose);
  if (!in) return Utils::Exception(L"opening " + from, errno).message();
  std::FILE* out = std::fopen(Utils::NarrowPath(to).c_str(), "wb");
  if (!out) return Utils::Exception(L"creating " + to, errno).message();
  int error = 0;
  Utils::Digest digest(Utils::Digest::Algorithm::kSha256);
  char buffer[64 * 1024];
  for (size_t n; !error && (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
    digest.Update(buffer, n);
    if (std::fwrite(buffer, 1, n, out) != n) error = errno ? errno : EIO;
  }
  if (!error && std::ferror(in.get())) error = errno ? errno : EIO;
  if (std::fclose(out) != 0 && !error) error = errno ? errno : EIO;
  if (!error) {
    sha256 = digest.HexFinal();
    return {};
  }
  Utils::DeleteFileAt(to);
  return Utils::Exception(L"copying " + from + L" to " + to, error).message();
}

}  // namespace

CDownloadInstaller::CDownloadInstaller(StageObserver observer) : observer(std::move(observer)) {}

CDownloadInstaller::~CDownloadInstaller() {
  downloader.reset();
  // The uninstaller copy has ended with its run; it is not left in the temp
  // folder for anyone to replace and for a later run to start.
  if (uninstaller) {
    uninstaller.reset();
    Utils::DeleteFileAt(UninstallerCopyPath());
  }
  runner.reset();
  // A package that was still running when its success was reported could not
  // be deleted everywhere (Windows keeps a running program's file); it has
  // ended now.
  if (!downloadPath.empty()) DeletePackage();
}

void CDownloadInstaller::DeletePackage() {
  std::lock_guard<std::mutex> lock(pathsMutex);
  Utils::DeleteFileAt(packagePath);
  // A later Start into another folder still downloads to the first package
  // path; that file must not stay behind either.
  if (downloadPath != packagePath) Utils::DeleteFileAt(downloadPath);
}

PackageRunChoices CDownloadInstaller::run_choices() const {
  std::lock_guard<std::mutex> lock(pathsMutex);
  return runChoices;
}

std::string CDownloadInstaller::package_md5() const {
  std::lock_guard<std::mutex> lock(pathsMutex);
  return packageMd5;
}

std::wstring CDownloadInstaller::package_path() const {
  std::lock_guard<std::mutex> lock(pathsMutex);
  return packagePath;
}

int64_t CDownloadInstaller::downloaded_bytes() const {
  // The downloader knows where its partial data lives (perhaps outside the
  // install folder); it is made once, under the lock.
  std::lock_guard<std::mutex> lock(pathsMutex);
  return downloader ? downloader->DownloadedBytes() : 0;
}

std::wstring CDownloadInstaller::PackagePathFor(const std::wstring& install_dir) {
  return Utils::JoinPath(install_dir, kPackageFileName);
}

std::wstring CDownloadInstaller::UninstallerCopyPath() {
  const std::wstring temp = Utils::GetTempFolder();
  return temp.empty() ? std::wstring() : Utils::JoinPath(temp, kUninstallerCopyName);
}

void CDownloadInstaller::Start(InstallRequest request) {
  // The previous package run reports its final state before it deletes the
  // package; let it finish that first.
  if (runner) runner->Wait();
  {
    std::lock_guard<std::mutex> lock(pathsMutex);
    installDir = request.folder;
    packagePath = PackagePathFor(installDir);
    if (!downloader) downloadPath = packagePath;
  }
  DEBUG_LOG_RAW(L"DL_TYPE=%d\r\n", static_cast<int>(request.download_type));
  if (!downloader) {
    DownloadOptions options;
    options.curl_ready = request.curl_ready;
    options.on_size_failure = std::move(request.on_size_failure);
    options.partial_folder = std::move(request.partial_folder);
    options.pinned_sha256 = std::move(request.pinned_sha256);
    options.publisher_keys = std::move(request.publisher_keys);
    options.mirror_urls = std::move(request.mirror_urls);
    auto made = CreateDownloader(
        request.download_type,
        [this](int32_t code, double value, const wchar_t* text, DownloadCause cause) {
          OnDownload(code, value, text, cause);
        },
        request.url, packagePath, options);
    std::lock_guard<std::mutex> lock(pathsMutex);  // downloaded_bytes reads it from any thread
    downloader = std::move(made);
  }
  if (!runner) {
    runner = std::make_unique<PackageRunner>(
        [this](int32_t code, double value, const wchar_t* text) {
          OnInstall(code, value, text);
        },
        L"\"" + packagePath + L"\"", request.inst_cmd);
  }
  {
    std::lock_guard<std::mutex> lock(pathsMutex);
    runChoices = {request.folder, request.desktop_shortcut, request.quick_launch_shortcut,
                  request.console_user_is_admin, request.process_is_admin};
    oldUninstaller = request.old_uninstaller;
    previousUninstalled = false;
  }
  downloader->Start();
}

void CDownloadInstaller::StartUninstall(const std::wstring& old_uninstaller) {
  const std::wstring copy = UninstallerCopyPath();
  std::string copy_sha256;
  copyError = CopyReplacing(old_uninstaller, copy, copy_sha256);
  if (!copyError.empty()) DEBUG_LOG(L"the uninstaller could not be copied: %s", copyError);
  // The package run waits for UNIST_CODE_SUCCESS. The uninstaller of an
  // earlier Start has ended by now (its pipeline ended), so replacing it is quick.
  uninstaller = std::make_unique<UnInstaller>(
      [this](int32_t code, double value, const wchar_t* text) { OnUninstall(code, value, text); },
      copy, Utils::FolderPart(old_uninstaller), copy_sha256);
  uninstaller->StartUninstall();
}

void CDownloadInstaller::OnDownload(int32_t code, double value, const wchar_t* text, DownloadCause cause) {
  observer({code, value, text, cause});
  switch (code) {
    case DL_CODE_START: {
      DEBUG_LOG_RAW(L"DL_CODE_START\r\n");
      std::lock_guard<std::mutex> lock(pathsMutex);
      Utils::CreateDirectories(installDir);
      if (downloadPath != packagePath) Utils::CreateDirectories(Utils::FolderPart(downloadPath));
      break;
    }
    case DL_CODE_PROGRESS:
      DEBUG_LOG_RAW(L"DL_CODE_PROGRESS\r\n");
      break;
    case DL_CODE_SUCCESS: {
      DEBUG_LOG_RAW(L"DOWNLOAD_SUCCESS\r\n");
      std::wstring old_uninstaller;
      {
        std::lock_guard<std::mutex> lock(pathsMutex);
        if (!previousUninstalled) old_uninstaller = oldUninstaller;
        packageMd5 = downloader->checked_md5();
      }
      if (!old_uninstaller.empty() && Utils::FileExists(old_uninstaller)) {
        StartUninstall(old_uninstaller);
      } else {
        runner->StartRun(run_choices(), package_md5());
      }
      DEBUG_LOG_RAW(L"DL_CODE_SUCCESS\r\n");
      break;
    }
    case DL_CODE_FAIL:
      DEBUG_LOG_RAW(L"DL_CODE_FAIL\r\n");
      DeletePackage();
      break;
    case DL_CODE_RETRY:
      DEBUG_LOG_RAW(L"DL_CODE_RETRY\r\n");
      downloader->Start();
      break;
    default:
      break;
  }
}

void CDownloadInstaller::OnUninstall(int32_t code, double value, const wchar_t* text) {
  StageReport report{code, value, text};
  if (code == UNIST_CODE_FAIL && value == kFailValueStart) report.detail = uninstaller->start_error().c_str();
  if (code == UNIST_CODE_FAIL && value == kFailValueMissing) report.detail = copyError.c_str();
  observer(report);
  switch (code) {
    case UNIST_CODE_PROGRESS:
      DEBUG_LOG_RAW(L"UNIST_CODE_PROGRESS\r\n");
      break;
    case UNIST_CODE_SUCCESS: {
      DEBUG_LOG_RAW(L"UNIST_CODE_SUCCESS\r\n");
      bool package_there;
      {
        std::lock_guard<std::mutex> lock(pathsMutex);
        previousUninstalled = true;
        package_there = Utils::FileExists(downloadPath);
      }
      // An uninstaller that empties its whole folder takes the package along
      // when the update goes into the same folder: it is fetched again.
      if (package_there) {
        runner->StartRun(run_choices(), package_md5());
      } else {
        downloader->Start();
      }
      break;
    }
    case UNIST_CODE_FAIL:
      DEBUG_LOG_RAW(L"UNIST_CODE_FAIL\r\n");
      DeletePackage();
      break;
    case UNIST_CODE_ERROR:
      DEBUG_LOG_RAW(L"UNIST_CODE_ERROR\r\n");
      DeletePackage();
      break;
    default:
      break;
  }
}

void CDownloadInstaller::OnInstall(int32_t code, double value, const wchar_t* text) {
  StageReport report{code, value, text};
  if (code == IST_CODE_FAIL && value == kFailValueStart) report.detail = runner->start_error().c_str();
  observer(report);
  switch (code) {
    case IST_CODE_START:
      DEBUG_LOG_RAW(L"IST_CODE_START\r\n");
      break;
    case IST_CODE_PROGRESS:
      DEBUG_LOG_RAW(L"IST_CODE_PROGRESS\r\n");
      break;
    case IST_CODE_SUCCESS:
      DEBUG_LOG_RAW(L"INSTALL_SUCCESS\r\n");
      DeletePackage();
      break;
    case IST_CODE_FAIL:
      DEBUG_LOG_RAW(L"IST_CODE_FAIL\r\n");
      DeletePackage();
      break;
    default:
      break;
  }
}
