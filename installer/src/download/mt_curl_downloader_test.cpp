// The segmented downloader against real servers: how it cuts and requests
// the ranges, resumes, retries within budgets, joins and checks, and the
// codes and files it leaves.
#include "download/mt_curl_downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "download/download_test_support.h"
#include "test_servers.h"
#include "utils/md5.h"

namespace {

using download_testing::CountLines;
using download_testing::OrderProblems;
using download_testing::ProgressProblems;
using download_testing::Recorder;
using download_testing::Wide;
using vantelo_testing::FaultServer;
using vantelo_testing::NginxServer;
using vantelo_testing::TempFolder;

constexpr char kName[] = "VanteloPDFconverter_setup.exe";
constexpr int64_t kMiB = 1048576;
using Codes = std::vector<int32_t>;

bool NoPartFiles(const std::string& destination) {
  return vantelo_testing::FileSizeOf(destination + "_0") == -1 &&
         vantelo_testing::FileSizeOf(destination + "_1") == -1;
}

// The package under "/<md5>/name", as the download server keeps it.
std::string PublishPackage(const TempFolder& site, int64_t size, uint32_t seed = 1) {
  const std::string md5 = vantelo_testing::WritePackage(site.File("t/" + std::string(kName)), size, seed);
  std::filesystem::rename(site.File("t"), site.File(md5));
  return md5;
}

TEST(MTCurlDownloader, CutsIntoRangesAndJoinsThem) {
  struct Case {
    int64_t size;
    std::vector<std::string> ranges;
  } cases[] = {
      {15 * kMiB, {"\"bytes=0-15728639\""}},
      {20 * kMiB + 1, {"\"bytes=0-10485759\"", "\"bytes=10485760-20971520\""}},
      {100 * kMiB, {"\"bytes=0-52428799\"", "\"bytes=52428800-104857599\""}},
  };
  for (const Case& c : cases) {
    TempFolder site, target;
    const std::string md5 = PublishPackage(site, c.size);
    auto nginx = NginxServer::Start(site.path(), {.redirect_target = "/" + md5 + "/" + kName});
    ASSERT_TRUE(nginx);
    const std::string destination = target.File(kName);
    Recorder recorder;
    CMTCurlDownloader downloader(recorder.Callback(), Wide(nginx->BaseUrl() + "/software/222"),
                                 Wide(destination));
    recorder.Attach(&downloader);
    downloader.Start();
    ASSERT_TRUE(recorder.WaitForEnd()) << c.size;
    EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << c.size << recorder.Describe();
    EXPECT_EQ("", OrderProblems(recorder.events())) << c.size;
    EXPECT_EQ(md5, Utils::FileMd5(destination)) << c.size;
    EXPECT_TRUE(NoPartFiles(destination)) << c.size;
    const auto log = nginx->RequestLog();
    EXPECT_EQ(1, CountLines(log, {"HEAD /software/222"})) << c.size;
    // Each range is asked for whole once; with two connections one may then
    // take over the back of the other's range, never the front.
    for (const std::string& range : c.ranges) EXPECT_EQ(1, CountLines(log, {"GET ", range, " 206 "})) << c.size;
    if (c.ranges.size() == 1) EXPECT_EQ(1, CountLines(log, {"GET "})) << c.size;
    EXPECT_EQ(1, CountLines(log, {"GET ", "\"bytes=0-"})) << c.size;
  }
}

struct RangeGet {
  int64_t first = -1, last = -1, bytes = 0;
};

// nginx's log lines: METHOD URI "bytes=FIRST-LAST" STATUS BYTES.
std::vector<RangeGet> RangeGets(const std::vector<std::string>& log) {
  std::vector<RangeGet> gets;
  for (const std::string& line : log) {
    const size_t at = line.find("\"bytes=");
    if (line.rfind("GET ", 0) != 0 || at == std::string::npos) continue;
    RangeGet get;
    get.first = std::stoll(line.substr(at + 7));
    get.last = std::stoll(line.substr(line.find('-', at + 7) + 1));
    get.bytes = std::stoll(line.substr(line.rfind(' ') + 1));
    gets.push_back(get);
  }
  return gets;
}

// The connection that asks for the second half is slow (a busy edge node):
// the fast one finishes its half and then takes over the back half of what
// the slow one has left, again and again, so the slow connection fetches far
// less than its half, and no byte is fetched twice.
TEST(MTCurlDownloader, AFastConnectionTakesOverTheBackOfASlowOnesRange) {
  TempFolder site, target;
  const int64_t size = 24 * kMiB;
  const std::string md5 = PublishPackage(site, size, 3);
  const std::string slow_range = "^bytes=" + std::to_string(size / 2) + "-";
  auto nginx = NginxServer::Start(site.path(), {.limit_rate = "8m",
                                                .redirect_target = "/" + md5 + "/" + kName,
                                                .range_rates = {{slow_range, "1m"}}});
  ASSERT_TRUE(nginx);
  const std::string destination = target.File(kName);
  Recorder recorder;
  CMTCurlDownloader downloader(recorder.Callback(), Wide(nginx->BaseUrl() + "/software/222"), Wide(destination));
  recorder.Attach(&downloader);
  downloader.Start();
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << recorder.Describe();
  EXPECT_EQ("", ProgressProblems(recorder.events()));
  EXPECT_EQ(md5, Utils::FileMd5(destination));
  EXPECT_TRUE(NoPartFiles(destination));
  EXPECT_EQ(-1, vantelo_testing::FileSizeOf(destination + ".resume"));

  auto gets = RangeGets(nginx->RequestLog());
  ASSERT_GE(gets.size(), 3u) << "no piece was taken over";
  std::sort(gets.begin(), gets.end(), [](const RangeGet& a, const RangeGet& b) { return a.first < b.first; });
  EXPECT_EQ(0, gets[0].first);
  EXPECT_EQ(size / 2, gets[1].first);
  int64_t total = gets[0].bytes + gets[1].bytes;
  for (size_t i = 2; i < gets.size(); ++i) {
    total += gets[i].bytes;
    // Pieces taken over lie behind each other in the slow one's half.
    EXPECT_GE(gets[i].last - gets[i].first + 1, CMTCurlDownloader::kMinPiece) << gets[i].first;
    if (i + 1 < gets.size()) EXPECT_EQ(gets[i].last + 1, gets[i + 1].first) << gets[i].first;
  }
  EXPECT_EQ(size - 1, gets.back().last);
  // The first piece taken over starts halfway through what the slow one had
  // left; later ones start earlier. (Under Wine the slow connection gets
  // further before that, its socket buffers holding a few MiB.)
  EXPECT_LT(gets[2].first, size / 2 + size / 3) << "the slow connection kept most of its half";
  // Beyond the package: only what was in flight when the slow connection
  // was cut at its new end (socket buffers, a few MiB at most).
  EXPECT_LE(total, size + 4 * kMiB);
}

TEST(MTCurlDownloader, SizeLimitAndHeaderFailuresEndWithoutRangeRequests) {
  TempFolder site;
  vantelo_testing::WritePackage(site.File("a255.exe"), 255);
  const std::string md5 = vantelo_testing::WritePackage(site.File("a256.exe"), 256);
  vantelo_testing::WritePackage(site.File(kName), 2 * kMiB);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  // The owner hears the status of a failed header request (0: no answer at
  // all), and nothing when the server answered well.
  struct Case {
    std::string url;
    Codes codes;
    std::vector<long> size_failures;
    DownloadCause cause;  // of the last report
  } cases[] = {
      {fault->Url("-", "d", "a255.exe"), {DL_CODE_START, DL_CODE_FAIL}, {}, DownloadCause::kDamaged},
      {fault->Url("-", md5, "a256.exe"), {DL_CODE_START, DL_CODE_SUCCESS}, {}, DownloadCause::kNone},
      {fault->Url("headstatus=404", "d", kName), {DL_CODE_START, DL_CODE_FAIL}, {404}, DownloadCause::kNotFound},
      {fault->Url("headstatus=500", "d", kName), {DL_CODE_START, DL_CODE_FAIL}, {500}, DownloadCause::kServerError},
      {fault->Url("loop", "d", kName), {DL_CODE_START, DL_CODE_FAIL}, {}, DownloadCause::kServerError},
      {fault->Url("html", "d", kName), {DL_CODE_START, DL_CODE_FAIL}, {}, DownloadCause::kDamaged},
      {"http://127.0.0.1:9/software/222", {DL_CODE_START, DL_CODE_FAIL}, {0}, DownloadCause::kNoConnection},
  };
  for (const Case& c : cases) {
    TempFolder target;
    const size_t before = fault->RequestLog().size();
    Recorder recorder;
    std::mutex statuses_mutex;
    std::vector<long> statuses;
    DownloadOptions options;
    options.on_size_failure = [&](long status) {
      std::lock_guard<std::mutex> lock(statuses_mutex);
      statuses.push_back(status);
    };
    CMTCurlDownloader downloader(recorder.Callback(), Wide(c.url), Wide(target.File(kName)), options);
    recorder.Attach(&downloader);
    downloader.Start();
    ASSERT_TRUE(recorder.WaitForEnd()) << c.url;
    EXPECT_EQ(c.codes, recorder.Codes()) << c.url << ": " << recorder.Describe();
    {
      std::lock_guard<std::mutex> lock(statuses_mutex);
      EXPECT_EQ(c.size_failures, statuses) << c.url;
    }
    auto log = fault->RequestLog();
    log.erase(log.begin(), log.begin() + static_cast<long>(before));
    if (c.codes.back() == DL_CODE_FAIL) {
      EXPECT_EQ(0.0, recorder.Last(DL_CODE_FAIL).value) << c.url;
      EXPECT_EQ(0, CountLines(log, {"GET "})) << c.url;
      EXPECT_EQ(-1, vantelo_testing::FileSizeOf(target.File(kName))) << c.url;
    }
    EXPECT_EQ(c.cause, recorder.events().back().cause) << c.url;
  }
}

TEST(MTCurlDownloader, DigestRules) {
  TempFolder site;
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), 3 * kMiB, 9);
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  const Codes twice = {DL_CODE_START, DL_CODE_REASON, DL_CODE_RETRY, DL_CODE_START, DL_CODE_REASON, DL_CODE_FAIL};
  struct Case {
    std::string digest;
    Codes codes;
    std::wstring reason;
  } cases[] = {
      {"nodigest", {DL_CODE_START, DL_CODE_REASON, DL_CODE_SUCCESS}, L"mtcurl获取url-md5失败"},
      {upper, twice, L"mtcurl文件md5校验失败"},
  };
  for (const Case& c : cases) {
    TempFolder target;
    const std::string destination = target.File(kName);
    Recorder recorder;
    CMTCurlDownloader downloader(recorder.Callback(), Wide(fault->Url("-", c.digest, kName)), Wide(destination));
    recorder.Attach(&downloader);
    downloader.Start();
    ASSERT_TRUE(recorder.WaitForEnd()) << c.digest;
    EXPECT_EQ(c.codes, recorder.Codes()) << c.digest << ": " << recorder.Describe();
    EXPECT_EQ(c.reason, recorder.Last(DL_CODE_REASON).text) << c.digest;
    EXPECT_EQ("", OrderProblems(recorder.events())) << c.digest;
    EXPECT_TRUE(NoPartFiles(destination)) << c.digest;
    // After a mismatch the file is gone; both attempts fetched everything.
    const bool success = c.codes.back() == DL_CODE_SUCCESS;
    EXPECT_EQ(success ? 3 * kMiB : -1, vantelo_testing::FileSizeOf(destination)) << c.digest;
    if (!success) EXPECT_EQ(2, CountLines(fault->RequestLog(), {"GET ", upper, "bytes=0-"}));
  }
}

// A range that keeps failing uses up its budget: a partial-file error (18)
// costs one of 12 units, any other failure two.
TEST(MTCurlDownloader, RangeBudget) {
  TempFolder site;
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), 4 * kMiB);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  struct Case {
    std::string faults;
    double code;
    int gets;
    DownloadCause cause;
  } cases[] = {
      {"drop=65536", CURLE_PARTIAL_FILE, 13, DownloadCause::kDamaged},
      {"getstatus=500", CURLE_HTTP_RETURNED_ERROR, 7, DownloadCause::kServerError},
      {"getstatus=404", CURLE_HTTP_RETURNED_ERROR, 7, DownloadCause::kNotFound},
  };
  for (const Case& c : cases) {
    TempFolder target;
    const std::string destination = target.File(kName);
    Recorder recorder(Recorder::OnRetry::kStop);
    CMTCurlDownloader downloader(recorder.Callback(), Wide(fault->Url(c.faults, md5, kName)), Wide(destination));
    downloader.Start();
    ASSERT_TRUE(recorder.WaitForEnd()) << c.faults;
    EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_RETRY}), recorder.Codes()) << c.faults << recorder.Describe();
    EXPECT_EQ(c.code, recorder.Last(DL_CODE_RETRY).value) << c.faults;
    EXPECT_EQ(c.cause, recorder.Last(DL_CODE_RETRY).cause) << c.faults;
    EXPECT_EQ(c.gets, CountLines(fault->RequestLog(), {"GET /" + c.faults + "/"})) << c.faults;
    EXPECT_EQ(-1, vantelo_testing::FileSizeOf(destination)) << c.faults;
  }
}

// The first attempt gets 3000000 bytes of range 0 and nothing of range 1,
// reports progress, and fails; the restart keeps both part files and asks
// only for what is missing.
TEST(MTCurlDownloader, RestartResumesFromThePartFiles) {
  TempFolder site, target;
  const int64_t size = 20 * kMiB + 1;
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), size, 11);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  const std::string destination = target.File(kName);
  Recorder recorder;
  // 13 failing requests per range in the first attempt.
  CMTCurlDownloader downloader(recorder.Callback(), Wide(fault->Url("cap=3000000,capgets=26", md5, kName)),
                               Wide(destination));
  recorder.Attach(&downloader);
  downloader.Start();
  ASSERT_TRUE(recorder.WaitForEnd(std::chrono::seconds(90)));
  EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_RETRY, DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes())
      << recorder.Describe();
  EXPECT_EQ(CURLE_PARTIAL_FILE, recorder.Last(DL_CODE_RETRY).value);
  EXPECT_EQ(md5, Utils::FileMd5(destination));
  EXPECT_TRUE(NoPartFiles(destination));
  std::vector<std::string> gets;
  for (const std::string& line : fault->RequestLog())
    if (line.rfind("GET ", 0) == 0) gets.push_back(line);
  // The first attempt never completes a range, so nothing is taken over.
  ASSERT_GE(gets.size(), 28u);
  // The restart's first two requests: the rest of range 0 and all of range 1
  // (later ones may take over the back of a range).
  const std::vector<std::string> restart(gets.begin() + 26, gets.end());
  EXPECT_EQ(1, CountLines(restart, {"bytes=3000000-10485759"}));
  EXPECT_EQ(1, CountLines(restart, {"bytes=10485760-20971520"}));
  // Progress of the restart counts the 3000000 bytes already held.
  int starts = 0;
  for (const auto& e : recorder.events()) {
    starts += e.code == DL_CODE_START;
    if (starts == 2 && e.code == DL_CODE_PROGRESS) EXPECT_GE(e.value, 3000000.0 / size);
  }
  EXPECT_EQ("", ProgressProblems(recorder.events()));
}

TEST(MTCurlDownloader, BadServersEndInRetryOrFailNeverSuccess) {
  TempFolder site;
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), 20 * kMiB + 1);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  struct Case {
    const char* faults;
    double code;
  } cases[] = {
      {"norange", CURLE_WRITE_ERROR},            // 200 with the whole file for range 1
      {"lie=1000", CURLE_PARTIAL_FILE},          // announces more than it has
  };
  for (const Case& c : cases) {
    TempFolder target;
    const std::string destination = target.File(kName);
    Recorder recorder(Recorder::OnRetry::kStop);
    CMTCurlDownloader downloader(recorder.Callback(), Wide(fault->Url(c.faults, md5, kName)), Wide(destination));
    downloader.Start();
    ASSERT_TRUE(recorder.WaitForEnd()) << c.faults;
    EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_RETRY}), recorder.Codes()) << c.faults << recorder.Describe();
    EXPECT_NE(0.0, recorder.Last(DL_CODE_RETRY).value) << c.faults;
    EXPECT_EQ(-1, vantelo_testing::FileSizeOf(destination)) << c.faults;
  }
}

// One changed byte in either range is caught by the digest check, taken
// while the file is written and joined.
TEST(MTCurlDownloader, AChangedByteInEitherRangeFailsTheDigest) {
  TempFolder site;
  const int64_t size = 20 * kMiB + 1;
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), size, 12);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  for (int64_t offset : {int64_t{5}, 10 * kMiB + 77, size - 1}) {
    TempFolder target;
    const std::string destination = target.File(kName);
    const std::string faults = "corrupt=" + std::to_string(offset);
    Recorder recorder;
    CMTCurlDownloader downloader(recorder.Callback(), Wide(fault->Url(faults, md5, kName)), Wide(destination));
    recorder.Attach(&downloader);
    downloader.Start();
    ASSERT_TRUE(recorder.WaitForEnd()) << offset;
    EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_REASON, DL_CODE_RETRY, DL_CODE_START, DL_CODE_REASON, DL_CODE_FAIL}),
              recorder.Codes())
        << offset << ": " << recorder.Describe();
    EXPECT_EQ(-1, vantelo_testing::FileSizeOf(destination)) << offset;
    EXPECT_TRUE(NoPartFiles(destination)) << offset;
  }
}

TEST(MTCurlDownloader, ARangeWithExtraBytesIsCutAtItsEnd) {
  TempFolder site, target;
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), 20 * kMiB + 1, 4);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  const std::string destination = target.File(kName);
  Recorder recorder;
  CMTCurlDownloader downloader(recorder.Callback(), Wide(fault->Url("extra=5000", md5, kName)), Wide(destination));
  recorder.Attach(&downloader);
  downloader.Start();
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << recorder.Describe();
  EXPECT_EQ(md5, Utils::FileMd5(destination));
}

TEST(MTCurlDownloader, AStalledRangeTimesOutAndIsRetried) {
  TempFolder site, target;
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), 2 * kMiB, 6);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  const std::string destination = target.File(kName);
  Recorder recorder;
  // One byte, then nothing: the speed is below 1 byte per second at once.
  CMTCurlDownloader downloader(recorder.Callback(), Wide(fault->Url("stallonce=1", md5, kName)),
                               Wide(destination));
  downloader.Start();
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << recorder.Describe();
  EXPECT_EQ(md5, Utils::FileMd5(destination));
  EXPECT_EQ(1, CountLines(fault->RequestLog(), {"GET ", "bytes=1-2097151"}));
}

TEST(MTCurlDownloader, ProgressAcrossTwoRanges) {
  TempFolder site, target;
  const std::string md5 = PublishPackage(site, 20 * kMiB + 1, 2);
  auto nginx = NginxServer::Start(site.path(), {.limit_rate = "4m", .redirect_target = "/" + md5 + "/" + kName});
  ASSERT_TRUE(nginx);
  const std::string destination = target.File(kName);
  Recorder recorder;
  CMTCurlDownloader downloader(recorder.Callback(), Wide(nginx->BaseUrl() + "/software/222"), Wide(destination));
  downloader.Start();
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << recorder.Describe();
  EXPECT_GE(recorder.ProgressValues().size(), 1u);
  EXPECT_EQ("", ProgressProblems(recorder.events()));
  EXPECT_EQ(md5, Utils::FileMd5(destination));
}

TEST(MTCurlDownloader, WithoutLibcurlReadyItFailsAtOnce) {
  TempFolder site, target;
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), 2 * kMiB);
  auto nginx = NginxServer::Start(site.path());
  ASSERT_TRUE(nginx);
  Recorder recorder;
  DownloadOptions no_curl;
  no_curl.curl_ready = false;
  {
    CMTCurlDownloader downloader(recorder.Callback(), Wide(nginx->BaseUrl() + "/" + kName), Wide(target.File(kName)),
                                 no_curl);
    downloader.Start();
    EXPECT_TRUE(recorder.WaitForEnd());
  }
  EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_FAIL}), recorder.Codes());
  EXPECT_TRUE(nginx->RequestLog().empty());
}

TEST(MTCurlDownloader, DestroyingItMidTransferStopsEveryThread) {
  TempFolder site, target;
  vantelo_testing::WritePackage(site.File(kName), 24 * kMiB);
  auto nginx = NginxServer::Start(site.path(), {.limit_rate = "1m"});
  ASSERT_TRUE(nginx);
  Recorder recorder;
  auto downloader = std::make_unique<CMTCurlDownloader>(recorder.Callback(), Wide(nginx->BaseUrl() + "/" + kName),
                                                        Wide(target.File(kName)));
  downloader->Start();
  ASSERT_TRUE(recorder.WaitForCode(DL_CODE_PROGRESS, 1, std::chrono::seconds(30)));
  const auto begin = std::chrono::steady_clock::now();
  downloader.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
  const size_t seen = recorder.events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(seen, recorder.events().size()) << "no report after destruction";
}

}  // namespace
