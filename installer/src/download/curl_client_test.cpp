// The HTTP client against real servers on 127.0.0.1: nginx for the normal
// paths (redirect, HEAD, ranges, rate limit), the fault server for the rest.
#include "download/curl_client.h"

#include <gtest/gtest.h>

#include <vector>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "download/download_test_support.h"
#include "test_servers.h"
#include "utils/md5.h"

namespace {

using download_testing::CountLines;
using download_testing::Wide;
using vantelo_testing::FaultServer;
using vantelo_testing::NginxServer;
using vantelo_testing::TempFolder;

constexpr char kName[] = "VanteloPDFconverter_setup.exe";
// Equal to CurlClient::kMinimumSize as an integer, so package sizes in these tests can be set just
// at or below the lower bound Start accepts.
constexpr int64_t kMiB = 1048576;

// Collects the percents the client reports, with the ProgressLog itself passed as the owner
// pointer; the mutex guards the vector shared between the reporting call and the test's reads.
struct ProgressLog {
  std::mutex mutex;
  std::vector<double> percents;
  // Matches ProgressFunction so it can be handed to CurlClient directly; only the percent is kept,
  // speed and the unused value are ignored.
  static void Receive(void* owner, double speed, double unused, double percent) {
    auto* self = static_cast<ProgressLog*>(owner);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->percents.push_back(percent);
  }
};

// Checks the boundary at kMinimumSize: 1048576 bytes is accepted and downloaded, while 1048575 is
// below 1048576.0 and ends with kNoUsableSize before any GET.
TEST(CurlClient, SizeLimitIsOneMebibyteExactly) {
  struct Case {
    int64_t size;
    int result;
  } cases[] = {{kMiB, 0}, {kMiB - 1, CurlClient::kNoUsableSize}};
  for (const Case& c : cases) {
    // Fresh folders and a fresh server per case, so the request log and the destination belong to
    // this case alone.
    TempFolder site, target;
    const std::string md5 = vantelo_testing::WritePackage(site.File("pkg/" + std::string(kName)), c.size);
    std::string error;
    auto nginx = NginxServer::Start(site.path(), {}, &error);
    ASSERT_TRUE(nginx) << error;
    ProgressLog progress;
    const std::string destination = target.File(kName);
    {
      CurlClient client(Wide(nginx->BaseUrl() + "/pkg/" + kName), Wide(destination), &progress,
                        &ProgressLog::Receive);
      EXPECT_EQ(c.result, client.Start()) << "size " << c.size;
    }
    const auto log = nginx->RequestLog();
    // A success needs exactly one GET: the size came from header requests and the body in a single
    // transfer.
    if (c.result == 0) {
      EXPECT_EQ(md5, Utils::FileMd5(destination)) << "size " << c.size;
      EXPECT_EQ(1, CountLines(log, {"GET "})) << "size " << c.size;
    } else {
      EXPECT_EQ(-1, vantelo_testing::FileSizeOf(destination)) << "size " << c.size;
      EXPECT_EQ(0, CountLines(log, {"GET "})) << "no transfer for size " << c.size;
      // One header request of the first pass, two of the second.
      EXPECT_EQ(3, CountLines(log, {"HEAD "})) << "both resolution passes for size " << c.size;
    }
    // No partial file remains in either case: on success it was renamed to the destination, and on
    // failure no transfer ever opened it.
    EXPECT_EQ(-1, vantelo_testing::FileSizeOf(destination + ".part"));
  }
}

TEST(CurlClient, FollowsTheDownloadRedirectAndLearnsUrlAndSize) {
  TempFolder site, target;
  const int64_t size = 3 * kMiB + 17;
  const std::string md5 = vantelo_testing::WritePackage(site.File(std::string("x/") + kName), size);
  // Renaming the folder to the package's MD5 puts the digest into the final URL's path, the form
  // the redirect leads to.
  std::filesystem::rename(site.File("x"), site.File(md5));
  auto nginx = NginxServer::Start(site.path(), {.redirect_target = "/" + md5 + "/" + kName});
  ASSERT_TRUE(nginx);
  const std::string destination = target.File("setup.exe");
  // Null owner and progress function: Start must still succeed without anyone to report progress
  // to.
  CurlClient client(Wide(nginx->BaseUrl() + "/software/222"), Wide(destination), nullptr, nullptr);
  ASSERT_EQ(0, client.Start());
  EXPECT_EQ(nginx->BaseUrl() + "/" + md5 + "/" + kName, client.realUrl());
  // The size learned from the header request is kept as a double.
  EXPECT_EQ(static_cast<double>(size), client.totalLength());
  EXPECT_EQ(md5, Utils::FileMd5(destination));
  EXPECT_EQ(-1, vantelo_testing::FileSizeOf(destination + ".part"));
  // The transfer asks for the final URL itself, without the redirect.
  EXPECT_EQ(1, CountLines(nginx->RequestLog(), {"GET /" + md5 + "/"}));
  // The redirecting URL is only asked by header requests, never by GET.
  EXPECT_EQ(0, CountLines(nginx->RequestLog(), {"GET /software/222"}));
}

TEST(CurlClient, ResumesFromThePartialFileAndCountsItInTheFirstPercent) {
  TempFolder site, target;
  const int64_t size = 2 * kMiB;
  // Held bytes below the 2097152-byte size; the first percent must be at least 100 * 1500000 /
  // 2097152, about 71.5.
  const int64_t held = 1500000;
  // The same seed 7 as WritePackage, so the held prefix matches the served file and the resumed
  // result has the right MD5.
  const std::string bytes = vantelo_testing::PackageBytes(size, 7);
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), size, 7);
  const std::string destination = target.File(kName);
  {
    // The partial file sits at the default "<destination>.part" path, since no partial path is set
    // on the client.
    std::ofstream part(destination + ".part", std::ios::binary);
    part.write(bytes.data(), held);
  }
  // Slow enough that the transfer lives through a progress evaluation.
  auto nginx = NginxServer::Start(site.path(), {.limit_rate = "200k"});
  ASSERT_TRUE(nginx);
  ProgressLog progress;
  CurlClient client(Wide(nginx->BaseUrl() + "/" + kName), Wide(destination), &progress,
                    &ProgressLog::Receive);
  ASSERT_EQ(0, client.Start());
  EXPECT_EQ(md5, Utils::FileMd5(destination));
  EXPECT_EQ(held, client.resumeOffset());
  // Exactly one GET, asking for the range from byte 1500000 and answered with 206 Partial Content.
  EXPECT_EQ(1, CountLines(nginx->RequestLog(), {"GET ", "\"bytes=1500000-\"", " 206 "}));
  ASSERT_FALSE(progress.percents.empty());
  // The first percent counts the bytes already held, not just those of this transfer.
  EXPECT_GE(progress.percents.front(), 100.0 * held / size);
  for (double p : progress.percents) {
    EXPECT_GT(p, 0.0);
    EXPECT_LE(p, 100.0);
  }
}

TEST(CurlClient, RetryAfterADroppedTransferResumesWithoutHeaderRequests) {
  TempFolder site, target;
  const int64_t size = 2 * kMiB;
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), size, 3);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  const std::string destination = target.File(kName);
  // The fault server cuts the first transfer short, leaving 700000 bytes in the partial file.
  CurlClient client(Wide(fault->Url("droponce=700000", md5, kName)), Wide(destination), nullptr, nullptr);
  EXPECT_EQ(CURLE_PARTIAL_FILE, client.Start());
  EXPECT_EQ(700000, vantelo_testing::FileSizeOf(destination + ".part"));
  // Header requests of the first attempt, compared below with the count after the second.
  const size_t heads = CountLines(fault->RequestLog(), {"HEAD "});
  EXPECT_GE(heads, 1u);

  EXPECT_EQ(0, client.Start());
  EXPECT_EQ(md5, Utils::FileMd5(destination));
  const auto log = fault->RequestLog();
  // The second Start reuses the kept final URL and size, so the header count must not grow.
  EXPECT_EQ(heads, static_cast<size_t>(CountLines(log, {"HEAD "}))) << "no new header request";
  // The retry resumes at byte 700000.
  EXPECT_EQ(1, CountLines(log, {"GET ", "bytes=700000-"}));
}

TEST(CurlClient, ErrorStatusOnTransferAndOnHeaderRequest) {
  TempFolder site, target;
  vantelo_testing::WritePackage(site.File(kName), 2 * kMiB);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  {
    // A 404 on the GET alone: the header request succeeds, the transfer fails with
    // CURLE_HTTP_RETURNED_ERROR and no destination file appears.
    CurlClient client(Wide(fault->Url("getstatus=404", "d", kName)), Wide(target.File("a.exe")),
                      nullptr, nullptr);
    EXPECT_EQ(CURLE_HTTP_RETURNED_ERROR, client.Start());
    EXPECT_EQ(-1, vantelo_testing::FileSizeOf(target.File("a.exe")));
  }
  // A failed size query is told to the owner's callback with its status,
  // a good one is not.
  std::vector<long> statuses;
  const auto record = [&](long status) { statuses.push_back(status); };
  // Head hands back a handle the test owns and must release with curl_easy_cleanup.
  CURL* head = CurlClient::Head(fault->Url("headstatus=404", "d", kName));
  ASSERT_NE(nullptr, head);
  EXPECT_EQ(-1.0, CurlClient::GetDownloadFileLength(head, record));
  curl_easy_cleanup(head);
  EXPECT_EQ(static_cast<double>(2 * kMiB),
            CurlClient::GetDownloadFileLength_Str(fault->Url("-", "d", kName), record));
  EXPECT_EQ(std::vector<long>{404}, statuses);

  statuses.clear();
  // Every header request answers 503; Start may make several, so all reported statuses, not a
  // count, are checked.
  CurlClient client(Wide(fault->Url("headstatus=503", "d", kName)), Wide(target.File("b.exe")), nullptr, nullptr,
                    record);
  EXPECT_EQ(CurlClient::kNoUsableSize, client.Start());
  EXPECT_FALSE(statuses.empty());
  for (long status : statuses) EXPECT_EQ(503, status);
}

TEST(CurlClient, BadServersNeverLeaveAFileAtTheDestination) {
  TempFolder site;
  vantelo_testing::WritePackage(site.File(kName), 2 * kMiB);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  struct Case {
    const char* faults;
    int result;
    DownloadCause cause;
  } cases[] = {
      {"lie=1000", CURLE_PARTIAL_FILE, DownloadCause::kDamaged},      // announces more than it sends
      {"loop", CurlClient::kNoUsableSize, DownloadCause::kServerError},  // redirects forever
      {"html", CurlClient::kNoUsableSize, DownloadCause::kDamaged},   // an error page with status 200
      {"drop=0", CURLE_PARTIAL_FILE, DownloadCause::kDamaged},
      {"headstatus=404", CurlClient::kNoUsableSize, DownloadCause::kNotFound},
      {"getstatus=503", CURLE_HTTP_RETURNED_ERROR, DownloadCause::kServerError},
  };
  // Each case gets its own target folder; besides the result and cause, no destination file may
  // appear. For "loop" the header request ends after kMaxRedirects redirects, so no size is
  // learned.
  for (const Case& c : cases) {
    TempFolder target;
    const std::string destination = target.File(kName);
    CurlClient client(Wide(fault->Url(c.faults, "d", kName)), Wide(destination), nullptr, nullptr);
    EXPECT_EQ(c.result, client.Start()) << c.faults;
    EXPECT_EQ(c.cause, client.cause()) << c.faults;
    EXPECT_EQ(-1, vantelo_testing::FileSizeOf(destination)) << c.faults;
  }
}

TEST(CurlClient, ProgressAtMostOncePerSecondAndNeverZero) {
  TempFolder site, target;
  const int64_t size = 2 * kMiB + 5;
  vantelo_testing::WritePackage(site.File(kName), size);
  // At 700 KiB per second the 2097157 bytes take about 2.9 seconds, long enough for several
  // progress reports.
  auto nginx = NginxServer::Start(site.path(), {.limit_rate = "700k"});
  ASSERT_TRUE(nginx);
  ProgressLog progress;
  const auto begin = std::chrono::steady_clock::now();
  CurlClient client(Wide(nginx->BaseUrl() + "/" + kName), Wide(target.File(kName)), &progress,
                    &ProgressLog::Receive);
  ASSERT_EQ(0, client.Start());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  ASSERT_FALSE(progress.percents.empty());
  // At most one report per elapsed whole second plus one, e.g. no more than 3 reports for 2.9
  // seconds.
  EXPECT_LE(progress.percents.size(), static_cast<size_t>(seconds) + 1);
  // Starting from 0.0 makes the first percent be above zero and every later one strictly larger.
  double previous = 0.0;
  for (double p : progress.percents) {
    EXPECT_GT(p, previous);
    EXPECT_LE(p, 100.0);
    previous = p;
  }
}

TEST(CurlClient, StopAbortsTheRunningTransfer) {
  TempFolder site, target;
  vantelo_testing::WritePackage(site.File(kName), 4 * kMiB);
  // At 100 KiB per second the 4 MiB transfer runs for about 40 seconds, so it is still running
  // when Stop comes after 300 ms.
  auto nginx = NginxServer::Start(site.path(), {.limit_rate = "100k"});
  ASSERT_TRUE(nginx);
  CurlClient client(Wide(nginx->BaseUrl() + "/" + kName), Wide(target.File(kName)), nullptr, nullptr);
  // Stop is called from another thread while Start blocks on this one.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.Stop();
  });
  EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, client.Start());
  // The thread refers to the client, so it is joined before the client is destroyed.
  stopper.join();
  // An aborted transfer never renames its partial file to the destination.
  EXPECT_EQ(-1, vantelo_testing::FileSizeOf(target.File(kName)));
}

}  // namespace
