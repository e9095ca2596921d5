// Mirrors: the package fetched from the configured URL and, when a source
// fails, from the next one, from the bytes already written; sources that
// lead to another package are skipped; two connections may use two servers.
// Against real nginx instances and the fault server, for both curl
// downloaders.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "download/download_test_support.h"
#include "download/downloader.h"
#include "test_servers.h"
#include "utils/md5.h"

namespace {

using download_testing::CountLines;
using download_testing::OrderProblems;
using download_testing::Recorder;
using download_testing::Wide;
using vantelo_testing::FaultServer;
using vantelo_testing::NginxServer;
using vantelo_testing::TempFolder;
namespace fs = std::filesystem;

constexpr char kName[] = "VanteloPDFconverter_setup.exe";
constexpr int64_t kMiB = 1048576;
constexpr char kRefused[] = "http://127.0.0.1:9/software/222";  // nothing listens on the discard port
using Codes = std::vector<int32_t>;

struct Kind {
  const char* name;
  int download_type;
};
const Kind kKinds[] = {{"single stream", 1}, {"two ranges", 3}};

// The package under "/<md5>/name" of |site| (and as "name" at the top, for
// the fault server); its MD5.
std::string PublishPackage(const TempFolder& site, int64_t size, uint32_t seed) {
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), size, seed);
  fs::create_directories(site.File(md5));
  fs::copy_file(site.File(kName), site.File(md5 + "/" + kName));
  return md5;
}

int64_t BytesSent(const std::vector<std::string>& nginx_log) {
  int64_t total = 0;
  for (const std::string& line : nginx_log)
    if (line.rfind("GET ", 0) == 0) total += std::stoll(line.substr(line.rfind(' ') + 1));
  return total;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::unique_ptr<CDownloader> RunToEnd(const Kind& kind, const std::string& url, const std::vector<std::string>& mirrors,
                                      const std::string& destination, Recorder& recorder,
                                      DownloadOptions options = {}) {
  for (const std::string& mirror : mirrors) options.mirror_urls.push_back(Wide(mirror));
  auto downloader = CreateDownloader(DownloadTypeFromSetting(kind.download_type), recorder.Callback(), Wide(url), Wide(destination), options);
  recorder.Attach(downloader.get());
  downloader->Start();
  EXPECT_TRUE(recorder.WaitForEnd(std::chrono::seconds(120))) << kind.name;
  return downloader;
}

// The configured source fails in different ways; the good mirror behind it
// (after one that has another package) delivers the rest.
TEST(Mirrors, AFailedSourceHandsOverToTheNextOne) {
  TempFolder site, other_site;
  const int64_t size = 24 * kMiB;
  const std::string md5 = PublishPackage(site, size, 71);
  const std::string other_md5 = PublishPackage(other_site, size, 72);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  auto good = NginxServer::Start(site.path(), {.limit_rate = "8m", .redirect_target = "/" + md5 + "/" + kName});
  auto other = NginxServer::Start(other_site.path(), {.redirect_target = "/" + other_md5 + "/" + kName});
  ASSERT_TRUE(good && other);
  const int64_t dies_at = size * 3 / 10;
  struct Case {
    const char* what;
    std::string url;
    bool with_other;          // a mirror with another package comes first
    int64_t first_source_sent;  // bytes the first source delivered
  } cases[] = {
      {"the first source refuses connections", kRefused, false, 0},
      {"the first source dies at 30 %", "", false, dies_at},
      {"a mirror with another package is skipped", "", true, dies_at},
  };
  int serial = 0;
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      // A path of its own for each run: the fault server's death is per path.
      const std::string url =
          c.url.empty() ? fault->Url("dieafter=" + std::to_string(dies_at) + ",x" + std::to_string(serial++), md5,
                                     kName)
                        : c.url;
      std::vector<std::string> mirrors;
      if (c.with_other) mirrors.push_back(other->BaseUrl() + "/software/222");
      mirrors.push_back(good->BaseUrl() + "/software/222");
      const size_t good_before = good->RequestLog().size(), other_before = other->RequestLog().size();
      TempFolder target;
      const std::string destination = target.File(kName);
      Recorder recorder;
      RunToEnd(kind, url, mirrors, destination, recorder);
      const std::string what = std::string(kind.name) + ": " + c.what;
      EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << what << recorder.Describe();
      EXPECT_EQ("", OrderProblems(recorder.events())) << what;
      EXPECT_EQ(md5, Utils::FileMd5(destination)) << what;
      auto good_log = good->RequestLog();
      good_log.erase(good_log.begin(), good_log.begin() + static_cast<long>(good_before));
      // The mirror went on from the bytes already written, not from zero.
      // What was in flight when the first source died may come twice, and
      // with two ranges what nginx had sent for a connection cut short where
      // the other one took over the back of its piece (more under Wine, whose
      // socket buffers hold a few MiB).
      const int64_t in_flight = 2 * kMiB + (kind.download_type == 3 ? 4 * kMiB : 0) +
                                (vantelo_testing::UnderWine() ? 4 * kMiB : 0);
      EXPECT_LE(BytesSent(good_log), size - c.first_source_sent + in_flight) << what;
      EXPECT_GE(BytesSent(good_log), size - c.first_source_sent) << what;
      auto other_log = other->RequestLog();
      other_log.erase(other_log.begin(), other_log.begin() + static_cast<long>(other_before));
      EXPECT_EQ(0, CountLines(other_log, {"GET "})) << what;
      if (c.with_other) EXPECT_GE(CountLines(other_log, {"HEAD "}), 1) << what;
    }
  }
}

// When every source fails the download fails, with the cause of the last
// failure: the mirror's error status, or no connection anywhere.
TEST(Mirrors, EverySourceFailingFailsWithTheLastCause) {
  TempFolder site;
  const std::string md5 = PublishPackage(site, 4 * kMiB, 73);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  struct Case {
    std::string mirror;
    DownloadCause cause;
  } cases[] = {
      {fault->Url("getstatus=500", md5, kName), DownloadCause::kServerError},
      {"http://127.0.0.1:9/mirror/222", DownloadCause::kNoConnection},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      TempFolder target;
      const std::string destination = target.File(kName);
      Recorder recorder;
      RunToEnd(kind, kRefused, {c.mirror}, destination, recorder);
      EXPECT_EQ(DL_CODE_FAIL, recorder.Codes().back()) << kind.name << recorder.Describe();
      EXPECT_EQ(c.cause, recorder.Last(DL_CODE_FAIL).cause) << kind.name << " " << c.mirror;
      EXPECT_EQ("", OrderProblems(recorder.events())) << kind.name;
      EXPECT_EQ(-1, vantelo_testing::FileSizeOf(destination)) << kind.name;
    }
  }
}

// The system download service tries the configured URL, then each mirror in
// turn, each from the beginning; when all fail, the last one's cause counts.
TEST(Mirrors, TheSystemServiceTriesEachSourceInTurn) {
  TempFolder site;
  const std::string md5 = PublishPackage(site, 4 * kMiB, 74);
  auto good = NginxServer::Start(site.path(), {.redirect_target = "/" + md5 + "/" + kName});
  ASSERT_TRUE(good);
  const Kind service{"system service", 2};
  struct Case {
    std::vector<std::string> mirrors;
    int32_t last_code;
    DownloadCause cause;
  } cases[] = {
      {{"http://127.0.0.1:9/mirror/222", good->BaseUrl() + "/software/222"}, DL_CODE_SUCCESS, DownloadCause::kNone},
      // Wine's service takes an error status for a download of its body, so
      // the sources that fail here cannot be reached.
      {{"http://127.0.0.1:9/mirror/222", "http://127.0.0.1:9/mirror2/222"}, DL_CODE_FAIL, DownloadCause::kNoConnection},
  };
  for (const Case& c : cases) {
    TempFolder target;
    const std::string destination = target.File(kName);
    Recorder recorder;
    RunToEnd(service, kRefused, c.mirrors, destination, recorder);
    EXPECT_EQ(c.last_code, recorder.Codes().back()) << c.mirrors.back() << recorder.Describe();
    EXPECT_EQ("", OrderProblems(recorder.events())) << c.mirrors.back();
    if (c.last_code == DL_CODE_SUCCESS) {
      EXPECT_EQ(md5, Utils::FileMd5(destination));
    } else {
      // Wine's service reports a refused connection as a failed download.
      const DownloadCause cause = vantelo_testing::UnderWine() ? DownloadCause::kServerError : c.cause;
      EXPECT_EQ(cause, recorder.Last(DL_CODE_FAIL).cause) << c.mirrors.back();
      EXPECT_EQ(-1, vantelo_testing::FileSizeOf(destination));
    }
  }
}

// Two servers with the package: the two connections use one each.
TEST(Mirrors, TwoServersGiveTheTwoRanges) {
  TempFolder site, target;
  const int64_t size = 24 * kMiB;
  const std::string md5 = PublishPackage(site, size, 74);
  auto first = NginxServer::Start(site.path(), {.limit_rate = "4m", .redirect_target = "/" + md5 + "/" + kName});
  auto second = NginxServer::Start(site.path(), {.limit_rate = "4m", .redirect_target = "/" + md5 + "/" + kName});
  ASSERT_TRUE(first && second);
  const std::string destination = target.File(kName);
  Recorder recorder;
  RunToEnd(kKinds[1], first->BaseUrl() + "/software/222", {second->BaseUrl() + "/software/222"}, destination,
           recorder);
  EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << recorder.Describe();
  EXPECT_EQ(md5, Utils::FileMd5(destination));
  const int64_t from_first = BytesSent(first->RequestLog()), from_second = BytesSent(second->RequestLog());
  EXPECT_GE(from_first, size / 4);
  EXPECT_GE(from_second, size / 4);
  EXPECT_LE(from_first + from_second, size + 4 * kMiB);
}

// A run stopped halfway; the next run finds the configured server gone and
// finishes from the mirror with the bytes the first run kept.
TEST(Mirrors, TheNextRunResumesFromAMirror) {
  for (const Kind& kind : kKinds) {
    TempFolder site, target, cache;
    const int64_t size = 24 * kMiB;
    const std::string md5 = PublishPackage(site, size, 75);
    auto first = NginxServer::Start(site.path(), {.limit_rate = "4m", .redirect_target = "/" + md5 + "/" + kName});
    auto mirror = NginxServer::Start(site.path(), {.redirect_target = "/" + md5 + "/" + kName});
    ASSERT_TRUE(first && mirror);
    const std::string url = first->BaseUrl() + "/software/222";
    const std::string destination = target.File(kName);
    const DownloadOptions options{.partial_folder = Wide(cache.path())};
    {
      Recorder recorder;
      // Only the configured server in the first run.
      auto downloader = CreateDownloader(DownloadTypeFromSetting(kind.download_type), recorder.Callback(), Wide(url), Wide(destination), options);
      downloader->Start();
      ASSERT_TRUE(WaitFor([&] { return downloader->DownloadedBytes() >= size / 2; }, std::chrono::seconds(60)))
          << kind.name << recorder.Describe();
    }
    int64_t kept = 0;
    for (const auto& entry : fs::directory_iterator(cache.path()))
      if (entry.path().extension() != ".resume") kept += static_cast<int64_t>(entry.file_size());
    first->Stop();
    Recorder recorder;
    RunToEnd(kind, url, {mirror->BaseUrl() + "/software/222"}, destination, recorder, options);
    EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << kind.name << recorder.Describe();
    EXPECT_EQ(md5, Utils::FileMd5(destination)) << kind.name;
    // Only what was missing, and what was in flight when a connection was
    // cut (as above).
    const int64_t in_flight = 2 * kMiB + (kind.download_type == 3 ? 4 * kMiB : 0) +
                              (vantelo_testing::UnderWine() ? 4 * kMiB : 0);
    EXPECT_LE(kept + BytesSent(mirror->RequestLog()), size + in_flight) << kind.name << ": kept " << kept;
  }
}

}  // namespace
