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
  // Runs the installer, kills it once |bytes| are on disk and returns the
  // bytes it kept. Returns once the server has logged the killed run's
  // requests (one per connection it had open): under Wine a terminated
  // program's sockets may stay open inside Wine's server, and nginx then
  // ends them only after its send_timeout.
  int64_t RunAndKill(const std::string& url, int download_type, int64_t bytes) {
    const Process process = Spawn(url, download_type);
    if (process == kNoProcess) return 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (PartialBytes() < bytes && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    installer_testing::KillProcess(process);
    WaitExit(process);
    const int64_t kept = PartialBytes();
    EXPECT_GE(kept, bytes) << "the first run never got that far: " << Read("err.txt");
    const size_t connections = download_type == 3 ? 2 : 1;
    while (Gets(nginx_->RequestLog()).size() < connections && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
    EXPECT_GE(Gets(nginx_->RequestLog()).size(), connections) << "the killed run's requests never ended";
    return kept;
  }

  // A server for the package under |root_| / "www" that sends each connection
  // 4 MB a second.
  void StartServer(const std::string& redirect_target = "") {
    nginx_ = NginxServer::Start(U8(root_ / "www"),
                                {.limit_rate = "4m", .redirect_target = redirect_target, .send_timeout = "10s"});
  }

  std::unique_ptr<NginxServer> nginx_;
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
    StartServer("/" + md5 + "/" + kPackageName);
    ASSERT_TRUE(nginx_);
    const std::string url = nginx_->BaseUrl() + "/software/222";

    const int64_t kept = RunAndKill(url, kind.download_type, size / 2);
    if (HasFailure()) return;
    const size_t first_run = Gets(nginx_->RequestLog()).size();
    // Nothing of the package in the install folder: the partial data waits elsewhere.
    EXPECT_FALSE(fs::exists(root_ / "Programs" / "VanteloPDFconverter" / ("__Package_VanteloPDFconverter.exe" + std::string("_0"))));
    ASSERT_EQ(0, WaitExit(Spawn(url, kind.download_type))) << kind.name << "\n" << Read("out.txt") << Read("err.txt");
    EXPECT_TRUE(Installed()) << kind.name;
    const auto gets = Gets(nginx_->RequestLog());
    int64_t first_sent = 0, second_sent = 0;
    bool resumed = false;
    for (size_t i = 0; i < gets.size(); ++i) {
      (i < first_run ? first_sent : second_sent) += gets[i].bytes;
      // Fresh ranges start at 0 or, for the segmented downloader, at half the
      // size (or further back, for a piece taken over, which the byte counts
      // below tell apart from a resumed one).
      resumed = resumed || (i >= first_run && gets[i].from > 0 && gets[i].from != size / 2);
    }
    EXPECT_TRUE(resumed) << kind.name;
    // The second run fetches only what the first one had not kept.
    // A connection cut short where the other one took over the back of its
    // range leaves what nginx had already sent for it (up to a second's
    // worth at the rate limit) unread.
    const int64_t cut = kind.download_type == 3 ? 4 * kMiB : 0;
    EXPECT_LE(kept + second_sent, size * 105 / 100 + cut)
        << kind.name << ": " << kept << " + " << second_sent << " of " << size;
    // Over both runs the server sent the package about once. Not under Wine,
    // where the killed run's connections stay open until nginx gives up on
    // them, and it goes on sending into them for a while: bytes that no
    // program ever read, which a real system would not send.
    const int64_t total = first_sent + second_sent;
    if (!vantelo_testing::UnderWine())
      EXPECT_LE(total, size * 105 / 100 + cut) << kind.name << ": " << total << " of " << size;
    std::printf("%s: the server sent %.4f times the package over both runs, the installer took %.4f times\n",
                kind.name, static_cast<double>(total) / static_cast<double>(size),
                static_cast<double>(kept + second_sent) / static_cast<double>(size));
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
    StartServer();
    ASSERT_TRUE(nginx_);
    const std::string url = nginx_->BaseUrl() + "/pkg/" + kPackageName;

    RunAndKill(url, kind.download_type, 20 * kMiB);
    if (HasFailure()) return;
    Publish(served, 44 * kMiB + 7, 82);
    const size_t before = nginx_->RequestLog().size();
    ASSERT_EQ(0, WaitExit(Spawn(url, kind.download_type))) << kind.name << "\n" << Read("out.txt") << Read("err.txt");
    EXPECT_TRUE(Installed()) << kind.name;
    const int64_t size = static_cast<int64_t>(fs::file_size(served));
    auto log = nginx_->RequestLog();
    log.erase(log.begin(), log.begin() + static_cast<long>(before));
    // Fetched whole: the server sent at least the new file's size (a range
    // starting elsewhere may be a piece one connection took over from the
    // other, not a resumed one).
    int64_t sent = 0;
    for (const GetLine& g : Gets(log)) sent += g.bytes;
    EXPECT_GE(sent, size) << kind.name;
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

// The publisher's signature (-publickey=): a package signed by one of the
// keys installs; one signed by another key is a download failure that names
// the signature, and nothing of it stays on the disk; a key that is no
// minisign key stops the installer before it downloads anything.
TEST_F(KilledInstall, PublisherSignatureDecidesBeforeAnythingRuns) {
  const fs::path staged = root_ / "staged.exe";
  Publish(staged, 4 * kMiB, 92);
  const std::string md5 = Utils::FileMd5(staged.string());
  const fs::path served = root_ / "www" / md5 / kPackageName;
  fs::create_directories(served.parent_path());
  fs::rename(staged, served);
  std::string keys[2];
  for (int i = 0; i < 2; ++i) {
    const std::string name = U8(root_ / ("key" + std::to_string(i)));
    ASSERT_EQ(0, vantelo_testing::RunProgram({"/usr/bin/minisign", "-G", "-W", "-p", "@" + name + ".pub", "-s",
                                              "@" + name + ".key"}));
    const std::string text = vantelo_testing::ReadFileBytes(name + ".pub");
    const size_t start = text.find('\n') + 1;
    keys[i] = text.substr(start, text.find('\n', start) - start);
  }
  ASSERT_EQ(0, vantelo_testing::RunProgram({"/usr/bin/minisign", "-S", "-s", "@" + U8(root_ / "key0.key"), "-m",
                                            "@" + U8(served)}));
  nginx_ = NginxServer::Start(U8(root_ / "www"), {.redirect_target = "/" + md5 + "/" + kPackageName});
  ASSERT_TRUE(nginx_);
  const std::string url = nginx_->BaseUrl() + "/software/222";
  struct Case {
    std::string value;
    int exit_code;
    const char* message;  // in the standard error; empty for none
    bool downloads;
  } cases[] = {
      {keys[0], 0, "", true},
      {keys[1] + "," + keys[0], 0, "", true},
      {keys[1], 4, "signature", true},
      {keys[0].substr(1), 8, "must be minisign public key lines", false},
      {keys[0] + ",x", 8, "must be minisign public key lines", false},
  };
  const Kind kinds[] = {kKinds[0], kKinds[1], {"system service", 2}};
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      const size_t before = nginx_->RequestLog().size();
      const int exit_code = WaitExit(Spawn(url, kind.download_type, {"-publickey=" + c.value}));
      const std::string err = Read("err.txt");
      EXPECT_EQ(c.exit_code, exit_code) << kind.name << " " << c.value << "\n" << err;
      if (*c.message) EXPECT_NE(std::string::npos, err.find(c.message)) << kind.name << "\n" << err;
      EXPECT_EQ(c.exit_code == 0, Installed()) << kind.name << " " << c.value;
      EXPECT_EQ(c.downloads, nginx_->RequestLog().size() > before) << kind.name << " " << c.value;
      // A rejected package is nowhere: not as a package, not as partial data.
      if (c.exit_code != 0) {
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
          if (entry.path().string().find(U8(root_ / "www")) == 0 || !entry.is_regular_file()) continue;
          EXPECT_EQ(std::string::npos, entry.path().filename().string().find("VanteloPDFconverter_setup"))
              << kind.name << ": " << entry.path();
          EXPECT_NE(fs::file_size(served), entry.file_size()) << kind.name << ": " << entry.path();
        }
      }
      fs::remove_all(root_ / "Programs");
    }
  }
}

}  // namespace
