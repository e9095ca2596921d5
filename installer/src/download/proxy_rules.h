// The platform-independent part of following the system's proxy settings:
// choosing the entry of a proxy list that applies to a URL, and the bypass
// list. Kept apart from the system calls so it is tested everywhere.
#pragma once

#include <string>

namespace download_internal {

// The scheme ("http", "https") and the host of |url|, lower case.
void SplitUrl(const std::string& url, std::string* scheme, std::string* host);

// From a proxy list as the system's settings store it ("host:port", or
// "http=host:port;https=host:port", entries separated by ';' or blanks), the
// proxy for |scheme|: its own entry, else an entry without a scheme; empty
// when there is none.
std::string PickProxy(const std::string& list, const std::string& scheme);

// True when |host| matches an entry of the bypass list ("*.example.com",
// "10.*", "<local>" for names without a dot; ';' or blanks between entries).
bool Bypassed(const std::string& bypass, const std::string& host);

}  // namespace download_internal
