// The installer killed in mid-download (SIGKILL, or TerminateProcess on
// Windows: no clean-up of any kind) and started again: the second run
// resumes what the first one left, and never joins bytes of a file that has
// changed on the server since.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "test_servers.h"
#include "utils/command_line.h"
#include "utils/digest.h"
#include "utils/md5.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantelo_testing::NginxServer;

constexpr char kPackageName[] = "VanteloPDFconverter_setup.exe";
constexpr int64_t kMiB = 1048576;

struct Kind {
  const char* name;
  int download_type;
};
const Kind kKinds[] = {{"single stream", 1}, {"segmented", 3}};

// A started installer, ended by itself or killed by the test.
#ifdef _WIN32
using Process = HANDLE;
const Process kNoProcess = nullptr;
#else
using Process = pid_t;
const Process kNoProcess = -1;
#endif

std::string U8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Starts |args| (UTF-8, the program first) with its output in two files.
Process StartProcess(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
#ifdef _WIN32
  std::wstring command;
  for (const std::string& a : args) command += (command.empty() ? L"" : L" ") + Utils::QuoteArgument(Utils::Utf8ToWide(a));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&](const fs::path& path) {
    return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out_file = open(out), err_file = open(err);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out_file;
  startup.hStdError = err_file;
  PROCESS_INFORMATION info{};
  const bool started = out_file != INVALID_HANDLE_VALUE && err_file != INVALID_HANDLE_VALUE &&
                       CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  for (HANDLE file : {out_file, err_file})
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!started) return kNoProcess;
  CloseHandle(info.hThread);
  return info.hProcess;
#else
  std::fflush(nullptr);  // or the child's freopen writes our buffered output again
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
#endif
}

// Ends the process at once: it gets no chance to close or delete anything.
void KillProcess(Process process) {
#ifdef _WIN32
  TerminateProcess(process, 137);
#else
  ::kill(process, SIGKILL);
#endif
}

// Waits for the process and returns its exit code (-1 when it was killed on
// POSIX, the code it was killed with on Windows).
int WaitExit(Process process) {
#ifdef _WIN32
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  const bool known = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return known ? static_cast<int>(code) : -1;
#else
  int status = 0;
  ::waitpid(process, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

void SetEnv(const char* name, const fs::path& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(Utils::Utf8ToWide(name).c_str(), value.wstring().c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

struct GetLine {
  int64_t from = -1;  // first byte asked for; -1 without a range
  int64_t bytes = 0;
};

std::vector<GetLine> Gets(const std::vector<std::string>& log) {
  std::vector<GetLine> gets;
  for (const std::string& line : log) {
    if (line.rfind("GET ", 0) != 0) continue;
    GetLine get;
    const size_t range = line.find("\"bytes=");
    if (range != std::string::npos) get.from = std::stoll(line.substr(range + 7));
    get.bytes = std::stoll(line.substr(line.rfind(' ') + 1));
    gets.push_back(get);
  }
  return gets;
}

class KilledInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read once: the temp folder points into the previous test's folder afterwards.
    static const fs::path base = fs::temp_directory_path();
    root_ = base /
            ("vantelo_kill_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    for (const char* sub : {"home", "tmp", "run", "www"}) fs::create_directories(root_ / sub);
#ifdef _WIN32
    // The installer's temp folder (partial data, its trace) and the folder a
    // desktop shortcut goes to. The install records live in the registry the
    // whole Wine run shares: kept aside and put back afterwards.
    SetEnv("TMP", root_ / "tmp");
    SetEnv("TEMP", root_ / "tmp");
    SetEnv("USERPROFILE", root_ / "home");
    for (const wchar_t* name : kRecordValues) {
      unsigned long type = 0;
      std::wstring text;
      saved_records_.push_back(Utils::ReadRegString(name, type, text) ? std::optional<std::wstring>(text) : std::nullopt);
      Utils::WriteRegString(name, L"");
    }
    const char* executable = "VanteloInstaller.exe";
#else
    SetEnv("HOME", root_ / "home");
    SetEnv("XDG_CONFIG_HOME", root_ / "home" / "config");
    SetEnv("XDG_DATA_HOME", root_ / "home" / "data");
    SetEnv("XDG_RUNTIME_DIR", root_ / "run");
    SetEnv("TMPDIR", root_ / "tmp");
    const char* executable = "VanteloInstaller";
#endif
    const fs::path binary = std::getenv("VANTELO_BINARY_DIR") ? std::getenv("VANTELO_BINARY_DIR") : ".";
    installer_ = binary / "installer" / "src" / "app" / executable;
    demo_package_ = binary / "demo" / kPackageName;
    ASSERT_TRUE(fs::exists(installer_)) << installer_;
    ASSERT_TRUE(fs::exists(demo_package_)) << demo_package_;
  }
  void TearDown() override {
    nginx_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
#ifdef _WIN32
    for (size_t i = 0; i < saved_records_.size(); ++i) {
      if (saved_records_[i])
        Utils::WriteRegString(kRecordValues[i], *saved_records_[i]);
      else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, Utils::kProductRegistryKey, kRecordValues[i]);
    }
#endif
  }

  // The demo package with |padding| bytes after it (a program ignores what
  // follows its image), so that a download takes a few seconds.
  void Publish(const fs::path& path, int64_t padding, uint32_t seed) {
    fs::create_directories(path.parent_path());
    fs::copy_file(demo_package_, path, fs::copy_options::overwrite_existing);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << vantelo_testing::PackageBytes(padding, seed);
  }

  // Starts the installer; its output goes to files beside the test's home.
  Process Spawn(const std::string& url, int download_type, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {U8(installer_), "-silent", "-isenableappsensors=false",
                                     "-instcmd=-startupstyle=NonStartup",
                                     "-installdir=" + U8(root_ / "Programs"), "-downloadurl=" + url,
                                     "-downloadtype=" + std::to_string(download_type)};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartProcess(args, root_ / "out.txt", root_ / "err.txt");
  }
  // Bytes in the installer's partial folder (somewhere in its temp folder).
  int64_t PartialBytes() const {
    int64_t total = 0;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "tmp", ignored))
      if (entry.is_regular_file(ignored) && entry.path().parent_path().filename() == "VanteloPDFconverter_download" &&
          entry.path().extension() != ".resume")
        total += static_cast<int64_t>(entry.file_size(ignored));
    return total;
  }
  // Runs the installer and kills it once |bytes| are on disk.
  void RunAndKill(const std::string& url, int download_type, int64_t bytes) {
    const Process process = Spawn(url, download_type);
    ASSERT_NE(kNoProcess, process);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (PartialBytes() < bytes && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    KillProcess(process);
    WaitExit(process);
    ASSERT_GE(PartialBytes(), bytes) << "the first run never got that far: " << Read("err.txt");
  }
  std::string Read(const char* name) const {
    std::ifstream in(root_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Installed() const { return fs::exists(root_ / "Programs" / "VanteloPDFconverter" / "pdfConverterInternal.exe"); }

  fs::path root_, installer_, demo_package_;
  std::unique_ptr<NginxServer> nginx_;
#ifdef _WIN32
  static constexpr const wchar_t* kRecordValues[] = {L"InstallPath", L"UnInstallEp"};
  std::vector<std::optional<std::wstring>> saved_records_;
#endif
};

TEST_F(KilledInstall, TheNextRunResumesAndTransfersThePackageOnce) {
  for (const Kind& kind : kKinds) {
    fs::remove_all(root_ / "www");
    const fs::path staged = root_ / "staged.exe";
    Publish(staged, 40 * kMiB, 71);
    const std::string md5 = Utils::FileMd5(staged.string());
    fs::create_directories(root_ / "www" / md5);
    fs::rename(staged, root_ / "www" / md5 / kPackageName);
    const int64_t size = static_cast<int64_t>(fs::file_size(root_ / "www" / md5 / kPackageName));
    nginx_ = NginxServer::Start(U8(root_ / "www"),
                                {.limit_rate = "4m", .redirect_target = "/" + md5 + "/" + kPackageName});
    ASSERT_TRUE(nginx_);
    const std::string url = nginx_->BaseUrl() + "/software/222";

    RunAndKill(url, kind.download_type, size / 2);
    // Nothing of the package in the install folder: the partial data waits elsewhere.
    EXPECT_FALSE(fs::exists(root_ / "Programs" / "VanteloPDFconverter" / ("__Package_VanteloPDFconverter.exe" + std::string("_0"))));
    ASSERT_EQ(0, WaitExit(Spawn(url, kind.download_type))) << kind.name << "\n" << Read("out.txt") << Read("err.txt");
    EXPECT_TRUE(Installed()) << kind.name;
    const auto gets = Gets(nginx_->RequestLog());
    int64_t total = 0;
    bool resumed = false;
    for (const GetLine& g : gets) {
      total += g.bytes;
      // Fresh ranges start at 0 or, for the segmented downloader, at half the size.
      resumed = resumed || (g.from > 0 && g.from != size / 2);
    }
    EXPECT_TRUE(resumed) << kind.name;
    EXPECT_LE(total, size * 105 / 100) << kind.name << ": " << total << " of " << size;
    std::printf("%s: the server sent %.4f times the package over both runs\n", kind.name,
                static_cast<double>(total) / static_cast<double>(size));
    EXPECT_EQ(0, PartialBytes()) << kind.name << ": nothing left after success";
    fs::remove_all(root_ / "Programs");
  }
}

// The package on the server is replaced between the runs (new content, a
// new size, a new ETag) under the same URL: the second run starts clean.
TEST_F(KilledInstall, AFileChangedOnTheServerIsFetchedWhole) {
  for (const Kind& kind : kKinds) {
    fs::remove_all(root_ / "www");
    const fs::path served = root_ / "www" / "pkg" / kPackageName;
    Publish(served, 40 * kMiB, 81);
    nginx_ = NginxServer::Start(U8(root_ / "www"), {.limit_rate = "4m"});
    ASSERT_TRUE(nginx_);
    const std::string url = nginx_->BaseUrl() + "/pkg/" + kPackageName;

    RunAndKill(url, kind.download_type, 20 * kMiB);
    Publish(served, 44 * kMiB + 7, 82);
    const size_t before = nginx_->RequestLog().size();
    ASSERT_EQ(0, WaitExit(Spawn(url, kind.download_type))) << kind.name << "\n" << Read("out.txt") << Read("err.txt");
    EXPECT_TRUE(Installed()) << kind.name;
    const int64_t size = static_cast<int64_t>(fs::file_size(served));
    auto log = nginx_->RequestLog();
    log.erase(log.begin(), log.begin() + static_cast<long>(before));
    for (const GetLine& g : Gets(log))
      EXPECT_TRUE(g.from <= 0 || g.from == size / 2) << kind.name << ": resumed at " << g.from;
    fs::remove_all(root_ / "Programs");
  }
}

std::string Sha256Hex(const std::string& bytes) {
  Utils::Digest digest(Utils::Digest::Algorithm::kSha256);
  digest.Update(bytes.data(), bytes.size());
  return digest.HexFinal();
}

// A pinned SHA-256 (-sha256=): a matching package installs, another one is
// a download failure that names the digest, and a value that is no SHA-256
// stops the installer before it downloads anything.
TEST_F(KilledInstall, PinnedSha256DecidesBeforeAnythingRuns) {
  const fs::path staged = root_ / "staged.exe";
  Publish(staged, 4 * kMiB, 91);
  const std::string md5 = Utils::FileMd5(staged.string());
  const std::string sha256 = Sha256Hex(vantelo_testing::ReadFileBytes(staged.string()));
  fs::create_directories(root_ / "www" / md5);
  fs::rename(staged, root_ / "www" / md5 / kPackageName);
  nginx_ = NginxServer::Start(U8(root_ / "www"), {.redirect_target = "/" + md5 + "/" + kPackageName});
  ASSERT_TRUE(nginx_);
  const std::string url = nginx_->BaseUrl() + "/software/222";
  std::string upper = sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string value;
    int exit_code;
    const char* message;  // in the standard error; empty for none
    bool downloads;
  } cases[] = {
      {upper, 0, "", true},
      {std::string(64, 'e'), 4, "SHA-256校验失败", true},
      {sha256.substr(1), 8, "must be 64 hexadecimal digits", false},
      {sha256.substr(1) + "x", 8, "must be 64 hexadecimal digits", false},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      const size_t before = nginx_->RequestLog().size();
      const int exit_code = WaitExit(Spawn(url, kind.download_type, {"-sha256=" + c.value}));
      const std::string err = Read("err.txt");
      EXPECT_EQ(c.exit_code, exit_code) << kind.name << " " << c.value << "\n" << err;
      if (*c.message) EXPECT_NE(std::string::npos, err.find(c.message)) << kind.name << "\n" << err;
      EXPECT_EQ(c.exit_code == 0, Installed()) << kind.name << " " << c.value;
      EXPECT_EQ(c.downloads, nginx_->RequestLog().size() > before) << kind.name << " " << c.value;
      fs::remove_all(root_ / "Programs");
    }
  }
}

}  // namespace
