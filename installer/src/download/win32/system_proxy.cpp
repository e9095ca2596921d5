#include <windows.h>
#include <winhttp.h>

#include <map>
#include <mutex>

#include "download/curl_client.h"
#include "download/proxy_rules.h"
#include "utils/text.h"

namespace download_internal {
namespace {

std::string Narrow(const wchar_t* text) { return text ? Utils::ToMultiByte(text, Utils::kCodePageUtf8) : std::string(); }

// Strings the proxy queries hand over belong to the caller.
struct GlobalText {
  wchar_t* text = nullptr;
  ~GlobalText() {
    if (text) GlobalFree(text);
  }
};

struct Session {
  HINTERNET handle = WinHttpOpen(L"VanteloInstaller", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
  ~Session() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

// Runs the automatic configuration (a script address, or discovery) for |url|.
std::string AutomaticProxy(const std::string& url, const wchar_t* script_url, bool detect) {
  Session session;
  if (!session.handle) return {};
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  if (script_url) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url;
  } else if (detect) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    return {};
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info = {};
  const std::wstring wide_url = Utils::ToWide(url, Utils::kCodePageUtf8);
  if (!WinHttpGetProxyForUrl(session.handle, wide_url.c_str(), &options, &info)) return {};
  GlobalText proxy{info.lpszProxy}, bypass{info.lpszProxyBypass};
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return {};
  std::string scheme, host;
  SplitUrl(url, &scheme, &host);
  return PickProxy(Narrow(proxy.text), scheme);
}

std::string QueryProxy(const std::string& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  GlobalText script{config.lpszAutoConfigUrl}, proxy{config.lpszProxy}, bypass{config.lpszProxyBypass};
  std::string scheme, host;
  SplitUrl(url, &scheme, &host);
  if (script.text || config.fAutoDetect) {
    // The browser tries the automatic configuration first and falls back to
    // the fixed proxy when the script gives nothing.
    const std::string automatic = AutomaticProxy(url, script.text, config.fAutoDetect);
    if (!automatic.empty()) return automatic;
  }
  if (!proxy.text || Bypassed(Narrow(bypass.text), host)) return {};
  return PickProxy(Narrow(proxy.text), scheme);
}

}  // namespace

std::string SystemProxyFor(const std::string& url) {
  // One answer per scheme and host for the life of the process: a script
  // is fetched and run once, not for every range of every attempt.
  static std::mutex mutex;
  static std::map<std::string, std::string> answers;
  std::string scheme, host;
  SplitUrl(url, &scheme, &host);
  const std::string key = scheme + "://" + host;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = answers.find(key);
    if (found != answers.end()) return found->second;
  }
  const std::string proxy = QueryProxy(url);
  std::lock_guard<std::mutex> lock(mutex);
  answers[key] = proxy;
  return proxy;
}

}  // namespace download_internal
