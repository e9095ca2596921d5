// The HTTP client's header-only request and what it takes from the answer
// (size, status, final URL and the digest in it), with the server's answer
// read from a socket pair instead of the network: any bytes as the response.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "download/curl_client.h"
#include "fuzz_support.h"
#include "utils/text.h"

namespace {

struct Feed {
  std::string response;  // for the first connection; later ones get nothing
  int connections = 0;
};

// Every connection libcurl opens is one end of a fresh socket pair whose
// other end holds the response and is then shut for writing.
curl_socket_t OpenSocket(void* raw, curlsocktype, curl_sockaddr*) {
  Feed* feed = static_cast<Feed*>(raw);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return CURL_SOCKET_BAD;
  if (feed->connections++ == 0) {
    ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
    size_t done = 0;
    while (done < feed->response.size()) {
      const ssize_t n = ::write(pair[1], feed->response.data() + done, feed->response.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ::shutdown(pair[1], SHUT_WR);
  // The peer end stays open until libcurl closes its own: the request it
  // writes must not meet a closed socket.
  static thread_local int peer = -1;
  if (peer >= 0) ::close(peer);
  peer = pair[1];
  return pair[0];
}

int AlreadyConnected(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  curl_global_init(CURL_GLOBAL_ALL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0: bit 0 follows redirects; then the response.
  fuzz::Input in(data, size);
  const bool follow = in.Byte() & 1;
  Feed feed{in.Rest()};
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return 0;
  curl_easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1:9/route/0123456789abcdef0123456789abcdef/p.exe");
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &feed);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &AlreadyConnected);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &download_internal::DiscardBody);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (follow) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, download_internal::kMaxRedirects);
    // Redirects to other schemes would leave the socket pair.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  }
  curl_easy_perform(handle);
  CurlClient::GetDownloadFileLength(handle);
  const std::string real = CurlClient::GetRealUrl(handle);
  Utils::UrlMd5(real);
  curl_easy_cleanup(handle);
  return 0;
}
