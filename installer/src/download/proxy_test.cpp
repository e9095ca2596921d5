// On POSIX the usual proxy variables, which libcurl follows for every
// request the downloaders make (Windows takes the system's settings instead).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "download/download_test_support.h"
#include "test_servers.h"
#include "utils/md5.h"

namespace {

using download_testing::CountLines;
using download_testing::Recorder;
using download_testing::Wide;
using vantelo_testing::NginxServer;
using vantelo_testing::TempFolder;

constexpr char kName[] = "VanteloPDFconverter_setup.exe";
constexpr int64_t kMiB = 1048576;

struct Kind {
  const char* name;
  int download_type;
};
const Kind kKinds[] = {{"single stream", 1}, {"segmented", 3}};

std::string PublishPackage(const TempFolder& site, int64_t size, uint32_t seed) {
  const std::string md5 = vantelo_testing::WritePackage(site.File("t/" + std::string(kName)), size, seed);
  std::filesystem::rename(site.File("t"), site.File(md5));
  return md5;
}

std::unique_ptr<CDownloader> RunToEnd(const Kind& kind, const std::wstring& url, const std::string& destination,
                                      const DownloadOptions& options, Recorder& recorder) {
  auto downloader = CreateDownloader(DownloadTypeFromSetting(kind.download_type), recorder.Callback(), url, Wide(destination), options);
  recorder.Attach(downloader.get());
  downloader->Start();
  EXPECT_TRUE(recorder.WaitForEnd(std::chrono::seconds(120))) << kind.name;
  return downloader;
}

// On POSIX the usual variables name the proxy: every request of a download
// goes through it, and no_proxy takes a host out of it.
TEST(Proxy, DownloadsFollowHttpProxyAndNoProxy) {
  TempFolder site, empty;
  const int64_t size = 20 * kMiB + 1;
  const std::string md5 = PublishPackage(site, size, 101);
  auto nginx = NginxServer::Start(site.path(), {.redirect_target = "/" + md5 + "/" + kName});
  auto proxy = NginxServer::Start(empty.path(), {.forward_proxy = true});
  ASSERT_TRUE(nginx && proxy);
  const std::wstring url = Wide(nginx->BaseUrl() + "/software/222");
  struct Case {
    const char* no_proxy;
    bool through_proxy;
  } cases[] = {{"", true}, {"127.0.0.1", false}};
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      ::setenv("http_proxy", proxy->BaseUrl().c_str(), 1);
      ::setenv("no_proxy", c.no_proxy, 1);
      const size_t before = proxy->RequestLog().size();
      TempFolder target;
      Recorder recorder;
      auto downloader = RunToEnd(kind, url, target.File(kName), {}, recorder);
      ::unsetenv("http_proxy");
      ::unsetenv("no_proxy");
      EXPECT_EQ(DL_CODE_SUCCESS, recorder.Codes().back()) << kind.name << recorder.Describe();
      EXPECT_EQ(md5, Utils::FileMd5(target.File(kName))) << kind.name;
      auto log = proxy->RequestLog();
      log.erase(log.begin(), log.begin() + static_cast<long>(before));
      // The header request and every range (a piece one connection takes
      // over from the other is one more).
      const int gets = CountLines(log, {"GET ", md5});
      if (c.through_proxy) EXPECT_GE(gets, kind.download_type == 3 ? 2 : 1) << kind.name;
      else EXPECT_EQ(0, gets) << kind.name << " " << c.no_proxy;
      EXPECT_EQ(c.through_proxy, CountLines(log, {"HEAD /software/222"}) >= 1) << kind.name << " " << c.no_proxy;
    }
  }
}

}  // namespace
