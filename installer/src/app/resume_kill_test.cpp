// The installer killed in mid-download (SIGKILL, or TerminateProcess on
// Windows: no clean-up of any kind) and started again: the second run
// resumes what the first one left, and never joins bytes of a file that has
// changed on the server since.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/installer_run_test_support.h"
#include "test_servers.h"
#include "utils/digest.h"
#include "utils/md5.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using installer_testing::kNoProcess;
using installer_testing::Process;
using installer_testing::U8;
using installer_testing::WaitExit;
using vantelo_testing::NginxServer;

constexpr char kPackageName[] = "VanteloPDFconverter_setup.exe";
constexpr int64_t kMiB = 1048576;

struct Kind {
  const char* name;
  int download_type;
};
const Kind kKinds[] = {{"single stream", 1}, {"segmented", 3}};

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

class KilledInstall : public installer_testing::InstallerRun {
 protected:
  KilledInstall() : InstallerRun("kill") {}
  void TearDown() override {
    nginx_.reset();
    InstallerRun::TearDown();
  }

  // The demo package with |padding| bytes after it (a program ignores what
  // follows its image), so that a download takes a few seconds.
  void Publish(const fs::path& path, int64_t padding, uint32_t seed) {
    fs::create_directories(path.parent_path());
    fs::copy_file(demo_package_, path, fs::copy_options::overwrite_existing);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << vantelo_testing::PackageBytes(padding, seed);
  }

  Process Spawn(const std::string& url, int download_type, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> switches = {"-isenableappsensors=false", "-downloadurl=" + url,
                                         "-downloadtype=" + std::to_string(download_type)};
    switches.insert(switches.end(), extra.begin(), extra.end());
    return InstallerRun::Spawn(switches);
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
    installer_testing::KillProcess(process);
    WaitExit(process);
    ASSERT_GE(PartialBytes(), bytes) << "the first run never got that far: " << Read("err.txt");
  }

  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(KilledInstall, TheNextRunResumesAndTransfersThePackageOnce) {
  for (const Kind& kind : kKinds) {
    fs::remove_all(root_ / "www");
    const fs::path staged = root_ / "staged.exe";
    // Large enough that what the killed run had received but not written
    // (up to a megabyte or two over two connections under Wine) stays well
    // inside the 5% allowed.
    Publish(staged, 60 * kMiB, 71);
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
