// The installer's entry: start-up in a fixed order (library search, crash
// filter, HTTP library, single instance, command line, analytics, window
// framework), the main window run modally, then shut-down in the reverse
// order. "-silent" runs the unattended install in place of the window.
#include "app/installer_main.h"

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "app/entry_platform.h"
#include "app/installer_settings.h"
#include "app/silent_install.h"
#include "app/silent_platform.h"
#include "download/curl_client.h"
#include "event_reporting.h"
#include "session/funnel_events.h"
#include "session/install_session.h"
#include "skin/skin_archive.h"
#include "skin/skin_shadow.h"
#include "skinui/native_window.h"
#include "skinui/text_service.h"
#include "ui/main_wnd.h"
#include "utils/command_line.h"
#include "utils/debug_log.h"
#include "utils/path.h"
#include "utils/system.h"
#include "utils/text.h"

#ifndef VANTELO_INSTALLER_VERSION
#define VANTELO_INSTALLER_VERSION "0.0.0"
#endif

namespace {

constexpr wchar_t kInstanceName[] = L"Installer_VanteloPDFconverter";
constexpr wchar_t kProductName[] = L"VanteloPDF转换器";
constexpr int kNoDisplayExit = 64;
constexpr int kInvalidSettingExit = 8;

// Every switch the installer knows; others are named in the trace and ignored.
const std::set<std::wstring>& KnownSwitches() {
  static const std::set<std::wstring> known{
      L"-downloadurl", L"-downloadtype", L"-downloadscale", L"-ischecknet", L"-isenableappsensors",
      L"-dlappnamesuffix", L"-dlappversion", L"-instcmd", L"-sha256", L"-publickey", L"-mirrors", L"-silent", L"-installdir", L"-analyticsurl",
      L"-agreement", L"-help", L"--help", L"/?", L"--version"};
  return known;
}

void TraceUnknownSwitches(const Utils::CommandLine& command_line) {
  bool first = true;  // the program's own path
  for (const auto& [key, value] : command_line.switches()) {
    (void)value;
    if (KnownSwitches().count(key) != 0) continue;
    if (first && key.find(L"VanteloInstaller") != std::wstring::npos) continue;
    first = false;
    DEBUG_LOG(L"InstallerMain: unknown switch %s is ignored", key);
  }
}

std::wstring HelpText() {
  return std::wstring(kProductName) +
         L" online installer " + Utils::Utf8ToWide(VANTELO_INSTALLER_VERSION) +
         L"\n\n"
         L"Without switches it shows the installer window. Switches take the form -name=value;\n"
         L"the configuration file KavrinInstallerConfig.ini beside the program (section [Install])\n"
         L"sets the same values, and a switch wins over the file.\n\n"
         L"  -silent                  install without a window, progress on the console\n"
         L"  -installdir=FOLDER       with -silent: install into FOLDER\\VanteloPDFconverter\n"
         L"                           (default: the folder the window proposes)\n"
         L"  -downloadurl=URL         where the package comes from\n"
         L"                           (default: " + std::wstring(kDefaultDownloadUrl) + L")\n"
         L"  -downloadtype=N          1 single stream with resume, 2 the system download service,\n"
         L"                           3 two parallel byte ranges (default: 1)\n"
         L"  -downloadscale=F         share of the progress bar for the download, 0 to 1 (default: 0.7)\n"
         L"  -ischecknet=true|false   check the network before installing (default: false;\n"
         L"                           true when a configuration file leaves it out)\n"
         L"  -isenableappsensors=true|false  send usage analytics (default: true)\n"
         L"  -dlappnamesuffix=TEXT    analytics app name suffix (default: .downloader)\n"
         L"  -dlappversion=TEXT       analytics app version (default: empty)\n"
         L"  -instcmd=TEXT            extra arguments for the package (default: empty)\n"
         L"  -sha256=HEX              the package's SHA-256 (64 hexadecimal digits); a package that\n"
         L"                           does not match is not run (default: none, key PackageSha256)\n"
         L"  -publickey=KEY[,KEY...]  the publisher's minisign public key lines; the package must carry\n"
         L"                           a signature (<package URL>.minisig) by one of them or it is not\n"
         L"                           run (default: the built-in key if any, key PackagePublicKey)\n"
         L"  -mirrors=URL1|URL2|...   further URLs of the same package, tried in order when\n"
         L"                           the download URL fails (default: none, key MirrorUrls)\n"
         L"  -analyticsurl=URL        send the analytics to URL (default: the maker's collector)\n"
         L"  -agreement=FILE|URL      what the licence link opens (default: nothing)\n"
         L"  -help, --help, /?        this text\n"
         L"  --version                the product and installer versions\n\n"
         L"Exit codes: 0 installed, or the window was closed; -1 (255 on Linux) another installer\n"
         L"is running; 1 a skin could not be loaded (window) or the install folder is invalid\n"
         L"(-silent); with -silent also 2 less than 1 GiB free, 3 no network, 4 the download\n"
         L"failed, 5 the previous version could not be uninstalled, 6 the package failed,\n"
         L"7 the product is running; 8 a setting is invalid (-sha256, -publickey); 64 no display for the window\n"
         L"(Linux).\n";
}

void ReportCrash() { ReportFunnelEvent(FunnelEvent::kCrashed, InstallerSettings::Instance().AbGroup); }

SessionOptions InstallOptions(const InstallerSettings& settings) {
  SessionOptions options;
  options.request.url = settings.DownloadUrl;
  options.download_scale = settings.DownloadScale;
  options.check_network = settings.IsCheckNet;
  options.ab_group = settings.AbGroup;
  options.request.download_type = DownloadTypeFromSetting(settings.DownloadType);
  options.request.inst_cmd = settings.InstCmd;
  options.request.curl_ready = settings.CurlReady;
  options.request.pinned_sha256 = settings.PinnedSha256().value_or(std::string());
  options.request.publisher_keys = settings.PublicKeys().value_or(std::vector<download_signature::PublicKey>{});
  options.request.mirror_urls = settings.MirrorUrls;
  // Partial data waits for a later run in a folder of its own, never in the
  // install folder; one package's worth at most.
  const std::wstring temp = Utils::GetTempFolder();
  if (!temp.empty()) options.request.partial_folder = Utils::JoinPath(temp, L"VanteloPDFconverter_download");
  return options;
}

MainWndOptions WindowOptions(const InstallerSettings& settings, const Utils::CommandLine& command_line) {
  MainWndOptions options;
  options.session = InstallOptions(settings);
  if (command_line.Has(L"-agreement")) options.agreement = command_line.GetString(L"-agreement");
  return options;
}

// The window object outlives the run: it goes (waiting for a running
// package) only after analytics and the HTTP library have been shut down.
int RunWindow(const MainWndOptions& options, std::unique_ptr<CMainWnd>& window) {
  CSkinShadow::Initialize();
  window = std::make_unique<CMainWnd>(options);
  if (!window->Create(skinui::kNoWindow, kProductName, skinui::kWsOverlappedWindow | skinui::kWsVisible, 0)) {
    DEBUG_LOG(L"InstallerMain: the main window could not be made");
    return 0;
  }
  window->CenterWindow();
  window->ShowModal();
  return 0;
}

// The font library starts, and then the skin package opens, on a thread of
// its own while the program starts (the settings, the display), so that the
// window finds them ready. The fonts come first: on Linux they take the
// longest (fontconfig reads its configuration), and a window that needs the
// skin before this thread got to it opens the package itself. On Windows
// there is nothing to start for the fonts, and the thread opens the package.
// One thread: with a second one the start-up work would take turns with the
// UI thread on a machine of two cores.
class StartUpWork {
 public:
  StartUpWork()
      : thread_([] {
          skinui::TextService::StartEarly();
          SkinPackage::Open();
        }) {}
  ~StartUpWork() { thread_.join(); }
  StartUpWork(const StartUpWork&) = delete;
  StartUpWork& operator=(const StartUpWork&) = delete;

 private:
  std::thread thread_;
};

}  // namespace

int InstallerMain() {
  // Before anything can load a library: "-help" without a console opens a
  // message box, and that loads libraries too.
  entry_platform::HardenDllSearch();
  const Utils::CommandLine command_line(Utils::ProcessCommandLine());
  const bool silent = command_line.Has(L"-silent");
  const bool help = command_line.Has(L"-help") || command_line.Has(L"--help") || command_line.Has(L"/?");
  const bool version = command_line.Has(L"--version");

  if (help || version) {
    const bool console = entry_platform::AttachParentConsole();
    const InstallerSettings& settings = InstallerSettings::Instance();
    entry_platform::ShowText(kProductName,
                             help ? HelpText()
                                  : std::wstring(kProductName) + L" " + settings.AppVersion + L"\ninstaller " +
                                        Utils::Utf8ToWide(VANTELO_INSTALLER_VERSION) + L"\n",
                             console);
    return 0;
  }

  entry_platform::InstallCrashFilter(ReportCrash);
  std::optional<StartUpWork> start_up_work;
  if (!silent) start_up_work.emplace();
  if (silent) {
    entry_platform::AttachParentConsole();
    // A person at a terminal wants the progress and the messages, not the
    // trace; the trace then goes to a file in the private temp folder.
    const std::wstring temp = Utils::GetTempFolder();
    if (!temp.empty()) silent_platform::MoveTraceOffTerminal(Utils::JoinPath(temp, L"VanteloInstaller.trace.txt"));
  }

  InstallerSettings& settings = InstallerSettings::Instance();
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    settings.CurlReady = false;
    ReportFunnelEvent(FunnelEvent::kCurlInitFailed, settings.AbGroup);
  }

  Utils::SingleInstance instance(kInstanceName);
  instance.Create();
  if (!instance.Held()) {
    if (silent) {
      silent_platform::WriteStderr(L"VanteloPDF转换器: another installer of VanteloPDF转换器 is running\n");
    } else if (skinui::WindowSystemAvailable()) {
      // The user who started it twice sees the first one come forward.
      const bool shown = skinui::BringOthersWindowToFront(L"MainWnd", kProductName);
      DEBUG_LOG(L"InstallerMain: another installer is running; its window %s", shown ? L"comes to the front" : L"was not found");
    }
    return -1;
  }

  settings.ApplyCommandLine();
  TraceUnknownSwitches(command_line);
  // A pinned digest that cannot be a SHA-256 would fail every download at
  // its very end; say so before anything starts.
  // So would a public key that cannot be one.
  if (!settings.PinnedSha256() || !settings.PublicKeys()) {
    const std::wstring message =
        !settings.PinnedSha256()
            ? L"VanteloPDF转换器: the package's SHA-256 (PackageSha256 in " + std::wstring(kConfigFileName) +
                  L" or -sha256=) must be 64 hexadecimal digits, not \"" + settings.PackageSha256 + L"\"\n"
            : L"VanteloPDF转换器: the publisher's public key (PackagePublicKey in " + std::wstring(kConfigFileName) +
                  L" or -publickey=) must be minisign public key lines separated by commas, not \"" +
                  settings.PackagePublicKey + L"\"\n";
    if (silent)
      silent_platform::WriteStderr(message);
    else
      entry_platform::ShowText(kProductName, message, entry_platform::AttachParentConsole());
    curl_global_cleanup();
    instance.Release();
    return kInvalidSettingExit;
  }
  const std::wstring described = settings.Describe();
  for (size_t start = 0; start < described.size();) {
    const size_t end = std::min(described.find(L'\n', start), described.size());
    DEBUG_LOG(L"setting %s", described.substr(start, end - start));
    start = end + 1;
  }
  TrackerOptions tracker;
  tracker.enabled = settings.IsEnableAppSensors;
  tracker.app_name = settings.AppName;
  tracker.app_name_suffix = settings.DlAppNameSuffix;
  tracker.app_version = settings.AppVersion;
  tracker.exe_name = settings.ExeName;
  tracker.dl_app_version = settings.DlAppVersion;
  // Where the analytics go; for demonstrations and tests against a local
  // collector. Without it the tracker uses its own endpoint.
  if (command_line.Has(L"-analyticsurl")) tracker.server_url = command_line.GetString(L"-analyticsurl");
  // The uploads follow the user's proxy settings as the downloads do.
  tracker.proxy_for = &download_internal::SystemProxyFor;
  StartTracker(tracker);
  entry_platform::ReportEarlierCrash(ReportCrash);

  int exit_code = 0;
  std::unique_ptr<CMainWnd> window;
  if (silent) {
    exit_code = static_cast<int>(RunSilentInstall(command_line, InstallOptions(settings)));
  } else if (!skinui::WindowSystemAvailable()) {
    silent_platform::WriteStderr(
        L"VanteloPDF转换器: no display for the installer window; run it on a desktop, or with -silent "
        L"[-installdir=PATH] for an unattended install\n");
    exit_code = kNoDisplayExit;
  } else {
    exit_code = RunWindow(WindowOptions(settings, command_line), window);
  }

  if (settings.IsEnableAppSensors) StopTracker();
  curl_global_cleanup();
  window.reset();
  instance.Release();
  return exit_code;
}
