// One HTTP POST of an upload body to the collection endpoint.
#pragma once

#include <string>
#include <vector>

namespace usage_collect {

class RecordSender {
 public:
  explicit RecordSender(std::string server_url) : server_url_(std::move(server_url)) {}

  enum class Result {
    kAccepted,  // the server answered 200
    kRefused,   // it read the batch and refuses its content (400, 413, 422):
                // the same bytes will never be accepted
    kFailed,    // not delivered, or any other status: worth trying again
    kInDoubt,   // the whole body went out but no answer came back (time
                // limit, connection lost): the server may have stored it
  };

  // How long one request may take: 3 seconds usually; a batch that may
  // already have been stored is sent again with more patience, so that a
  // slow server's answer is heard instead of storing it once more.
  enum class Limit { kUsual, kPatient };
  static constexpr long kUsualSeconds = 3;
  static constexpr long kPatientSeconds = 10;

  // Posts |body| with the user agent "KavrinCollect CPP SDK 0.9", the time
  // limit, no redirects and the proxy the finder names; the library's certificate and host checks stay
  // on. Unless the server accepts, its answer (or the transfer error) goes to
  // standard error.
  Result Send(const std::string& body, const std::string& cookie, Limit limit = Limit::kUsual) const;

  const std::string& server_url() const { return server_url_; }

 private:
  const std::string server_url_;
  const std::vector<std::string> extra_headers_;
};

// Names the proxy ("host:port", "http://host:port") an upload to |url| goes
// through; empty for a direct connection. libcurl follows the usual proxy
// variables by itself; a system whose users set their proxy elsewhere
// (Windows) hands its own lookup over with SetProxyFinder, before the first
// upload. nullptr (the default): libcurl's own rules only.
using ProxyFinder = std::string (*)(const std::string& url);
void SetProxyFinder(ProxyFinder finder);

extern const char kUserAgent[];
// A failure message quotes at most this much of the server's answer; the rest
// is read and discarded so a huge answer cannot exhaust memory.
constexpr size_t kMaxQuotedAnswer = 4096;

}  // namespace usage_collect
