// Partial data across downloader objects (as across runs of the installer):
// resumed when it belongs to the same file, never joined to another one,
// and never left in the destination's folder after a failure. Also what
// every package must be: the server's bytes, matching a pinned SHA-256.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "download/curl_downloader.h"
#include "download/download_test_support.h"
#include "download/mt_curl_downloader.h"
#include "test_servers.h"
#include "utils/digest.h"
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
using Codes = std::vector<int32_t>;

struct Kind {
  const char* name;
  int download_type;
};
const Kind kKinds[] = {{"single stream", 1}, {"segmented", 3}};

// The package under "/<md5>/name", as the download server keeps it.
std::string PublishPackage(const TempFolder& site, int64_t size, uint32_t seed) {
  fs::remove_all(site.File("t"));
  const std::string md5 = vantelo_testing::WritePackage(site.File("t/" + std::string(kName)), size, seed);
  fs::remove_all(site.File(md5));
  fs::rename(site.File("t"), site.File(md5));
  return md5;
}

std::string Sha256Of(const std::string& path) {
  const std::string bytes = vantelo_testing::ReadFileBytes(path);
  Utils::Digest digest(Utils::Digest::Algorithm::kSha256);
  digest.Update(bytes.data(), bytes.size());
  return digest.HexFinal();
}

struct GetLine {
  std::string range;  // without quotes; empty for none
  int64_t bytes = 0;
};

// nginx's log lines: METHOD URI "RANGE" STATUS BYTES.
std::vector<GetLine> Gets(const std::vector<std::string>& log) {
  std::vector<GetLine> gets;
  for (const std::string& line : log) {
    if (line.rfind("GET ", 0) != 0) continue;
    const size_t open = line.find('"'), close = line.rfind('"');
    GetLine get;
    get.range = line.substr(open + 1, close - open - 1);
    if (get.range == "-") get.range.clear();
    get.bytes = std::stoll(line.substr(line.rfind(' ') + 1));
    gets.push_back(get);
  }
  return gets;
}

int64_t TotalBytes(const std::vector<GetLine>& gets) {
  int64_t total = 0;
  for (const GetLine& g : gets) total += g.bytes;
  return total;
}

// A range that starts past the first byte of every range the downloader
// cuts: a resumed request.
bool HasResumedRange(const std::vector<GetLine>& gets, int64_t size) {
  for (const GetLine& g : gets) {
    if (g.range.rfind("bytes=", 0) != 0) continue;
    const int64_t from = std::stoll(g.range.substr(6));
    if (from != 0 && (size < 20 * kMiB || from != size / 2)) return true;
  }
  return false;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Starts a download and destroys the downloader once |fraction| of |size|
// is on disk, as a closed installer (or a killed one) leaves it.
void InterruptedDownload(const Kind& kind, const std::wstring& url, const std::string& destination,
                         const DownloadOptions& options, int64_t size, double fraction) {
  Recorder recorder;
  auto downloader = CreateDownloader(DownloadTypeFromSetting(kind.download_type), recorder.Callback(), url, Wide(destination), options);
  downloader->Start();
  ASSERT_TRUE(WaitFor([&] { return downloader->DownloadedBytes() >= fraction * size; }, std::chrono::seconds(60)))
      << kind.name << ": " << recorder.Describe();
  downloader.reset();
}

// Runs a download to its final code, restarting it on DL_CODE_RETRY as the
// owner does; returns the downloader, which the owner keeps after the end.
std::unique_ptr<CDownloader> RunToEnd(const Kind& kind, const std::wstring& url, const std::string& destination,
                            const DownloadOptions& options, Recorder& recorder) {
  auto downloader = CreateDownloader(DownloadTypeFromSetting(kind.download_type), recorder.Callback(), url, Wide(destination), options);
  recorder.Attach(downloader.get());
  downloader->Start();
  EXPECT_TRUE(recorder.WaitForEnd(std::chrono::seconds(120))) << kind.name;
  return downloader;
}

TEST(Resume, ALaterDownloaderResumesTheSameFileAndTransfersItOnce) {
  for (const Kind& kind : kKinds) {
    TempFolder site, target, cache;
    const int64_t size = 24 * kMiB;
    const std::string md5 = PublishPackage(site, size, 21);
    auto nginx = NginxServer::Start(site.path(), {.limit_rate = "3m", .redirect_target = "/" + md5 + "/" + kName});
    ASSERT_TRUE(nginx);
    const std::wstring url = Wide(nginx->BaseUrl() + "/software/222");
    const std::string destination = target.File(kName);
    const DownloadOptions options{.partial_folder = Wide(cache.path())};

    InterruptedDownload(kind, url, destination, options, size, 0.4);
    // The partial data waits in its own folder; the install folder is as it was.
    EXPECT_TRUE(fs::is_empty(target.path())) << kind.name;
    EXPECT_GE(vantelo_testing::FileSizeOf(cache.File(std::string(kName) + ".resume")), 1) << kind.name;

    Recorder recorder;
    RunToEnd(kind, url, destination, options, recorder);
    EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << kind.name << recorder.Describe();
    EXPECT_EQ(md5, Utils::FileMd5(destination)) << kind.name;
    const auto gets = Gets(nginx->RequestLog());
    EXPECT_TRUE(HasResumedRange(gets, size)) << kind.name;
    // Bytes nginx had handed to the socket when the first downloader was
    // stopped count as sent without reaching the disk. Under Wine the socket
    // buffers hold several MiB per connection, measured at up to 3 MiB.
    const int64_t connections = kind.download_type == 3 ? 2 : 1;
    // A connection cut short where the other one took over the back of its
    // range leaves what nginx had already sent for it (up to a second's
    // worth at the rate limit) unread.
    const int64_t cut = kind.download_type == 3 ? 4 * kMiB : 0;
    const int64_t in_flight = (vantelo_testing::UnderWine() ? connections * 4 * kMiB : 0) + cut;
    EXPECT_LE(TotalBytes(gets), size * 105 / 100 + in_flight) << kind.name;
    // Success leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(cache.path())) << kind.name;
  }
}

// The file on the server changes between the runs: new content under the
// same URL. The earlier bytes must never be joined to the new ones.
TEST(Resume, AFileChangedOnTheServerStartsClean) {
  struct Change {
    const char* what;
    int64_t new_size;
  } changes[] = {{"new size", 26 * kMiB + 5}, {"same size, new time", 24 * kMiB}};
  for (const Kind& kind : kKinds) {
    for (const Change& change : changes) {
      TempFolder site, target, cache;
      const int64_t size = 24 * kMiB;
      vantelo_testing::WritePackage(site.File(kName), size, 31);
      auto nginx = NginxServer::Start(site.path(), {.limit_rate = "3m"});
      ASSERT_TRUE(nginx);
      const std::wstring url = Wide(nginx->BaseUrl() + "/" + kName);
      const std::string destination = target.File(kName);
      const DownloadOptions options{.partial_folder = Wide(cache.path())};
      InterruptedDownload(kind, url, destination, options, size, 0.3);

      const std::string new_md5 = vantelo_testing::WritePackage(site.File(kName), change.new_size, 32);
      fs::last_write_time(site.File(kName), fs::file_time_type::clock::now() + std::chrono::hours(1));
      const size_t before = nginx->RequestLog().size();
      Recorder recorder;
      RunToEnd(kind, url, destination, options, recorder);
      EXPECT_EQ(DL_CODE_SUCCESS, recorder.Codes().back()) << kind.name << ", " << change.what;
      EXPECT_EQ(new_md5, Utils::FileMd5(destination)) << kind.name << ", " << change.what;
      auto log = nginx->RequestLog();
      log.erase(log.begin(), log.begin() + static_cast<long>(before));
      // Fetched whole: the server sent at least the new file's size (a
      // range starting elsewhere may be a piece taken over, not resumed).
      EXPECT_GE(TotalBytes(Gets(log)), change.new_size) << kind.name << ", " << change.what;
    }
  }
}

TEST(Resume, AnotherUrlOrPinnedDigestDiscardsThePartialData) {
  TempFolder site, target, cache;
  const int64_t size = 24 * kMiB;
  vantelo_testing::WritePackage(site.File(kName), size, 41);
  auto nginx = NginxServer::Start(site.path(), {.limit_rate = "3m"});
  ASSERT_TRUE(nginx);
  const std::wstring url = Wide(nginx->BaseUrl() + "/" + kName);
  const std::string destination = target.File(kName);
  for (const Kind& kind : kKinds) {
    const DownloadOptions options{.partial_folder = Wide(cache.path())};
    struct Next {
      const char* what;
      std::wstring url;
      DownloadOptions options;
      int download_type;
    } nexts[] = {
        {"another URL", url + L"?v=2", options, kind.download_type},
        {"a pinned digest", url, {.partial_folder = options.partial_folder, .pinned_sha256 = std::string(64, 'a')},
         kind.download_type},
        {"the other downloader", url, options, kind.download_type == 3 ? 1 : 3},
    };
    for (const Next& next : nexts) {
      InterruptedDownload(kind, url, destination, options, size, 0.2);
      ASSERT_GT(fs::file_size(cache.File(std::string(kName) + ".resume")), 0u);
      Recorder recorder;
      auto other = CreateDownloader(DownloadTypeFromSetting(next.download_type), recorder.Callback(), next.url, Wide(destination), next.options);
      EXPECT_TRUE(fs::is_empty(cache.path())) << kind.name << ", " << next.what;
    }
  }
}

std::string RecordText(const TempFolder& cache) {
  return vantelo_testing::ReadFileBytes(cache.File(std::string(kName) + ".resume"));
}

// The connection that asks for the second half is slow, so the other one
// takes over the back of it; the download is stopped while that piece is
// being fetched. The next run resumes every piece, the taken-over one
// included, and fetches only what is missing.
TEST(Resume, StoppedDuringATakenOverPieceResumesEveryPiece) {
  TempFolder site, target, cache;
  const int64_t size = 24 * kMiB;
  const std::string md5 = PublishPackage(site, size, 23);
  auto nginx = NginxServer::Start(site.path(), {.limit_rate = "4m",
                                                .redirect_target = "/" + md5 + "/" + kName,
                                                .range_rates = {{"^bytes=" + std::to_string(size / 2) + "-", "1m"}}});
  ASSERT_TRUE(nginx);
  const std::wstring url = Wide(nginx->BaseUrl() + "/software/222");
  const std::string destination = target.File(kName);
  const DownloadOptions options{.partial_folder = Wide(cache.path())};
  {
    Recorder recorder;
    CMTCurlDownloader downloader(recorder.Callback(), url, Wide(destination), options);
    downloader.Start();
    // Piece 2 is the first one taken over; stop once it holds half a MiB.
    ASSERT_TRUE(WaitFor(
        [&] {
          return RecordText(cache).find("segment=2 ") != std::string::npos &&
                 vantelo_testing::FileSizeOf(cache.File(std::string(kName) + "_2")) >= kMiB / 2;
        },
        std::chrono::seconds(60)))
        << recorder.Describe();
  }
  int64_t kept = 0;
  for (const auto& entry : fs::directory_iterator(cache.path()))
    if (entry.path().extension() != ".resume") kept += static_cast<int64_t>(entry.file_size());
  const size_t before = nginx->RequestLog().size();

  Recorder recorder;
  RunToEnd(kKinds[1], url, destination, options, recorder);
  EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << recorder.Describe();
  EXPECT_EQ(md5, Utils::FileMd5(destination));
  auto log = nginx->RequestLog();
  log.erase(log.begin(), log.begin() + static_cast<long>(before));
  const auto gets = Gets(log);
  // The taken-over piece is asked for from where it stopped.
  bool piece_resumed = false;
  for (const GetLine& g : gets) {
    const int64_t from = std::stoll(g.range.substr(6));
    piece_resumed = piece_resumed || from > size / 2 + size / 4;
    EXPECT_NE(0, from) << "the first piece fetched again";
  }
  EXPECT_TRUE(piece_resumed);
  // Only what was missing, and what was in flight when a connection was cut.
  const int64_t in_flight = vantelo_testing::UnderWine() ? 8 * kMiB : 2 * kMiB;
  EXPECT_LE(kept + TotalBytes(gets), size + in_flight) << kept << " + " << TotalBytes(gets);
  EXPECT_TRUE(fs::is_empty(cache.path()));
}

// What an earlier run left is checked before it is used: a record of an
// earlier format, pieces that do not cover the file, or a part file longer
// than its piece mean a clean start, never a damaged package.
TEST(Resume, PartialDataThatDoesNotFitItsRecordStartsClean) {
  struct Damage {
    const char* what;
    std::function<void(const TempFolder&)> apply;
  } damages[] = {
      {"a record of the earlier format",
       [](const TempFolder& cache) {
         std::string text = RecordText(cache);
         text.replace(0, text.find('\n'), "vantelo-resume 1");
         std::ofstream(cache.File(std::string(kName) + ".resume"), std::ios::binary | std::ios::trunc) << text;
       }},
      {"pieces with a gap",
       [](const TempFolder& cache) {
         std::string text = RecordText(cache);
         const size_t at = text.find("segment=1 ");
         text.replace(at, text.find('\n', at) - at, "segment=1 12582913 25165823");
         std::ofstream(cache.File(std::string(kName) + ".resume"), std::ios::binary | std::ios::trunc) << text;
       }},
      {"a part file longer than its piece",
       [](const TempFolder& cache) {
         std::ofstream(cache.File(std::string(kName) + "_0"), std::ios::binary | std::ios::app)
             << std::string(13 * kMiB, 'x');
       }},
  };
  for (const Damage& damage : damages) {
    TempFolder site, target, cache;
    const int64_t size = 24 * kMiB;
    const std::string md5 = PublishPackage(site, size, 24);
    auto nginx = NginxServer::Start(site.path(), {.limit_rate = "3m", .redirect_target = "/" + md5 + "/" + kName});
    ASSERT_TRUE(nginx);
    const std::wstring url = Wide(nginx->BaseUrl() + "/software/222");
    const std::string destination = target.File(kName);
    const DownloadOptions options{.partial_folder = Wide(cache.path())};
    InterruptedDownload(kKinds[1], url, destination, options, size, 0.3);
    ASSERT_NE(std::string::npos, RecordText(cache).find("segment=1 12582912 25165823")) << RecordText(cache);
    damage.apply(cache);
    const size_t before = nginx->RequestLog().size();
    Recorder recorder;
    RunToEnd(kKinds[1], url, destination, options, recorder);
    EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << damage.what << recorder.Describe();
    EXPECT_EQ(md5, Utils::FileMd5(destination)) << damage.what;
    auto log = nginx->RequestLog();
    log.erase(log.begin(), log.begin() + static_cast<long>(before));
    EXPECT_GE(TotalBytes(Gets(log)), size) << damage.what;
  }
}

// A final failure takes the partial data out of the destination's folder;
// kept in a folder of its own, it stays for a later run, bounded by the
// package's size.
TEST(Resume, AFinalFailureLeavesTheDestinationFolderAsFound) {
  TempFolder site;
  const int64_t size = 20 * kMiB + 1;
  const std::string md5 = vantelo_testing::WritePackage(site.File(kName), size, 51);
  auto fault = FaultServer::Start(site.path());
  ASSERT_TRUE(fault);
  // Every request ends after 3000000 bytes.
  const std::wstring url = Wide(fault->Url("cap=3000000,capgets=100000", md5, kName));
  for (const Kind& kind : kKinds) {
    for (bool own_folder : {false, true}) {
      TempFolder target, cache;
      const std::string destination = target.File(kName);
      const DownloadOptions options{.partial_folder = own_folder ? Wide(cache.path()) : L""};
      Recorder recorder;
      // Checked while the downloader still exists, as the installer keeps it.
      auto downloader = RunToEnd(kind, url, destination, options, recorder);
      EXPECT_EQ(DL_CODE_FAIL, recorder.Codes().back()) << kind.name << recorder.Describe();
      EXPECT_TRUE(fs::is_empty(target.path())) << kind.name << ", own folder " << own_folder;
      if (own_folder) {
        uintmax_t kept = 0;
        for (const auto& entry : fs::directory_iterator(cache.path())) kept += entry.file_size();
        EXPECT_GT(kept, 0u) << kind.name;
        EXPECT_LE(kept, static_cast<uintmax_t>(size) + 4096) << kind.name;
      }
    }
  }
}

// A server that compresses the package's type for clients that accept gzip
// must still deliver the file's own bytes.
TEST(PackageBytes, AServerThatGzipsStillDeliversTheFile) {
  TempFolder site;
  // Compressible content, as a real installer's resources often are.
  fs::create_directories(site.File("d"));
  {
    std::string bytes;
    for (int i = 0; bytes.size() < 24 * kMiB; ++i) bytes += "VanteloPDF block " + std::to_string(i % 97) + "\n";
    std::FILE* file = std::fopen(site.File(kName).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  const std::string md5 = Utils::FileMd5(site.File(kName));
  fs::create_directories(site.File(md5));
  fs::rename(site.File(kName), site.File(md5 + "/" + kName));
  auto nginx = NginxServer::Start(site.path(), {.redirect_target = "/" + md5 + "/" + kName, .gzip = true});
  ASSERT_TRUE(nginx);
  for (const Kind& kind : kKinds) {
    TempFolder target;
    const std::string destination = target.File(kName);
    Recorder recorder;
    RunToEnd(kind, Wide(nginx->BaseUrl() + "/software/222"), destination, {}, recorder);
    EXPECT_EQ((Codes{DL_CODE_START, DL_CODE_SUCCESS}), recorder.Codes()) << kind.name << recorder.Describe();
    EXPECT_EQ(md5, Utils::FileMd5(destination)) << kind.name;
  }
}

TEST(PinnedSha256, MustMatchAsWellAsTheUrlsMd5) {
  TempFolder site;
  const int64_t size = 20 * kMiB + 3;
  const std::string md5 = PublishPackage(site, size, 61);
  const std::string sha256 = Sha256Of(site.File(md5 + "/" + kName));
  auto nginx = NginxServer::Start(site.path(), {.redirect_target = "/" + md5 + "/" + kName});
  ASSERT_TRUE(nginx);
  for (const Kind& kind : kKinds) {
    struct Case {
      std::string pinned;
      Codes codes;
      std::wstring reason;
    } cases[] = {
        {sha256, {DL_CODE_START, DL_CODE_SUCCESS}, L""},
        {std::string(64, '0'),
         {DL_CODE_START, DL_CODE_REASON, DL_CODE_RETRY, DL_CODE_START, DL_CODE_REASON, DL_CODE_FAIL},
         kind.download_type == 3 ? L"mtcurl文件sha256校验失败" : L"curl文件sha256校验失败"},
    };
    for (const Case& c : cases) {
      TempFolder target;
      const std::string destination = target.File(kName);
      Recorder recorder;
      RunToEnd(kind, Wide(nginx->BaseUrl() + "/software/222"), destination, {.pinned_sha256 = c.pinned}, recorder);
      EXPECT_EQ(c.codes, recorder.Codes()) << kind.name << recorder.Describe();
      EXPECT_EQ(c.reason, recorder.Last(DL_CODE_REASON).text) << kind.name;
      EXPECT_EQ("", OrderProblems(recorder.events())) << kind.name;
      if (c.codes.back() == DL_CODE_SUCCESS) EXPECT_EQ(sha256, Sha256Of(destination)) << kind.name;
    }
  }
}

}  // namespace

