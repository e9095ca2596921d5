// The downloaders as stand-alone commands for the download benchmark
// (download_bench.sh), and the nginx it measures them against.
//
//   download_bench serve <folder> <limit_rate|0> <redirect target> [<range regex> <rate>]
//       starts nginx serving <folder>, prints its base URL, and stops it when
//       standard input closes; a connection whose Range header matches the
//       regular expression gets the other rate; prints "SENT <bytes>", the
//       body bytes of every GET, when it stops
//   download_bench get <DownloadType> <url> <destination> [<sha256>|- [<partial folder>|- [<public key>|- [<mirror>|<mirror>...]]]]
//       downloads with the downloader of that type (the owner's restart on
//       DL_CODE_RETRY included), optionally with a pinned SHA-256, a partial
//       folder kept across runs and the publisher's public key (the package
//       must then be signed), and prints "<final code> <value>"
#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "download/downloader.h"
#include "test_servers.h"
#include "utils/text.h"

namespace {

int Serve(const std::string& folder, const std::string& rate, const std::string& redirect,
          const std::string& range_pattern = "", const std::string& range_rate = "") {
  vantelo_testing::NginxServer::Options options;
  if (!range_pattern.empty()) options.range_rates = {{range_pattern, range_rate}};
  if (rate != "0") options.limit_rate = rate;
  options.redirect_target = redirect;
  std::string error;
  auto nginx = vantelo_testing::NginxServer::Start(folder, options, &error);
  if (!nginx) {
    std::cerr << "download_bench: " << error << "\n";
    return 1;
  }
  std::cout << nginx->BaseUrl() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  long long sent = 0;
  for (const std::string& logged : nginx->RequestLog())
    if (logged.rfind("GET ", 0) == 0) sent += std::stoll(logged.substr(logged.rfind(' ') + 1));
  std::cout << "SENT " << sent << std::endl;
  return 0;
}

int Get(int type, const std::string& url, const std::string& destination, const DownloadOptions& options) {
  std::mutex mutex;
  std::condition_variable done;
  int32_t final_code = 0;
  double final_value = 0.0;
  std::unique_ptr<CDownloader> downloader;
  auto callback = [&](int32_t code, double value, const wchar_t*, DownloadCause) {
    if (code == DL_CODE_RETRY) {
      downloader->Start();
      return;
    }
    if (code != DL_CODE_SUCCESS && code != DL_CODE_FAIL) return;
    std::lock_guard<std::mutex> lock(mutex);
    final_code = code;
    final_value = value;
    done.notify_all();
  };
  downloader = CreateDownloader(DownloadTypeFromSetting(type), callback, Utils::Utf8ToWide(url), Utils::Utf8ToWide(destination), options);
  downloader->Start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return final_code != 0; });
  }
  downloader.reset();
  std::printf("%d %.0f\n", final_code, final_value);
  return final_code == DL_CODE_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int status = 2;
  if (argc == 5 && std::strcmp(argv[1], "serve") == 0)
    status = Serve(argv[2], argv[3], argv[4]);
  else if (argc == 7 && std::strcmp(argv[1], "serve") == 0)
    status = Serve(argv[2], argv[3], argv[4], argv[5], argv[6]);
  else if (argc >= 5 && argc <= 9 && std::strcmp(argv[1], "get") == 0) {
    DownloadOptions options;
    if (argc >= 6 && std::strcmp(argv[5], "-") != 0) options.pinned_sha256 = argv[5];
    if (argc >= 7 && std::strcmp(argv[6], "-") != 0) options.partial_folder = Utils::Utf8ToWide(argv[6]);
    if (argc >= 8 && std::strcmp(argv[7], "-") != 0 &&
        !download_signature::ParsePublicKeyList(argv[7], &options.publisher_keys, nullptr)) {
      std::cerr << "download_bench: not a public key: " << argv[7] << "\n";
      return 2;
    }
    if (argc >= 9) {
      const std::string list = argv[8];
      for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find('|', start), list.size());
        if (end > start) options.mirror_urls.push_back(Utils::Utf8ToWide(list.substr(start, end - start)));
        start = end + 1;
      }
    }
    status = Get(std::atoi(argv[2]), argv[3], argv[4], options);
  }
  else
    std::cerr << "usage: download_bench serve <folder> <rate|0> <redirect> | get <type> <url> <file>\n";
  curl_global_cleanup();
  return status;
}
