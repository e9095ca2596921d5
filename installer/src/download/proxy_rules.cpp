/*
 * Chooses the proxy entry that applies to a URL's scheme and tests a host against a bypass list,
 * working on text alone. SplitUrl gives the lower-case scheme and host. PickProxy and Bypassed
 * split their lists with Entries. Bypassed lower-cases only its entries, so it expects a
 * lower-case host such as SplitUrl's.
 */
#include "download/proxy_rules.h"

#include <cctype>
#include <vector>

namespace download_internal {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> entries;
  std::string current;
  for (char c : list) {
    // ',' also separates, and a run of separators yields no empty entries.
    if (c == ';' || c == ' ' || c == '\t' || c == ',') {
      if (!current.empty()) entries.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) entries.push_back(current);
  return entries;
}

// '*' matches any run of characters.
bool WildcardMatch(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  // '*' either matches nothing or takes one character and tries again; "*.a.com" against "x.a.com"
  // takes "x", then matches ".a.com".
  if (*pattern == '*') return WildcardMatch(pattern + 1, text) || (*text && WildcardMatch(pattern, text + 1));
  return *text && *pattern == *text && WildcardMatch(pattern + 1, text + 1);
}

}  // namespace

void SplitUrl(const std::string& url, std::string* scheme, std::string* host) {
  const size_t colon = url.find("://");
  *scheme = colon == std::string::npos ? "http" : Lower(url.substr(0, colon));
  // Without "://" the scheme is "http" and the authority starts at the first character.
  size_t start = colon == std::string::npos ? 0 : colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // rfind of '@' drops any user info, so "u:p@host:8080" leaves "host:8080", then "host".
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  // In a bracketed IPv6 literal the host is the text between the brackets, so its colons are not
  // read as a port.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    *host = Lower(authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return;
  }
  *host = Lower(authority.substr(0, authority.find(':')));
}

std::string PickProxy(const std::string& list, const std::string& scheme) {
  std::string general;
  for (const std::string& entry : Entries(list)) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      // The first entry without '=' is only a fallback, and a matching scheme entry returns at
      // once: "a:1;https=b:2" with "https" gives "b:2".
      if (general.empty()) general = entry;
    } else if (Lower(entry.substr(0, equals)) == scheme) {
      return entry.substr(equals + 1);
    }
  }
  return general;
}

bool Bypassed(const std::string& bypass, const std::string& host) {
  for (const std::string& raw : Entries(bypass)) {
    const std::string entry = Lower(raw);
    if (entry == "<local>") {
      // "<local>" matches only names with neither a dot nor a colon.
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
      continue;
    }
    // "http://host" entries name a scheme too; the host part decides.
    const size_t colon = entry.find("://");
    const std::string pattern = colon == std::string::npos ? entry : entry.substr(colon + 3);
    if (WildcardMatch(pattern.c_str(), host.c_str())) return true;
  }
  return false;
}

}  // namespace download_internal
