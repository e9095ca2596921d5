// libcurl as the Linux program meets it: not linked, loaded when first used.
//
// libcurl pulls in some thirty shared libraries (TLS, Kerberos, LDAP, SSH,
// IDN...). Linked the usual way, the dynamic loader maps and relocates all of
// them before main runs, and so before the first window can show, although
// nothing is downloaded until much later. The program therefore links
// curl_library.cpp instead of libcurl: it defines the libcurl functions the
// program calls (same names, same signatures, so the code above keeps calling
// libcurl's API as it is documented), and the first call of any of them loads
// "libcurl.so.4" and forwards to it from then on.
//
// Two calls do not load the library:
// - curl_global_init only keeps its flags while the library is not loaded;
//   libcurl's own global set-up runs with them right after the library is
//   loaded (under the same lock, so no call reaches libcurl before it).
// - curl_global_cleanup does nothing while the library is not loaded, and
//   neither do the release calls (curl_easy_cleanup, curl_slist_free_all,
//   curl_url_cleanup, curl_free) given a null pointer.
//
// When the library cannot be loaded (missing, or too old to have one of the
// functions), one trace line says why and every call fails the way libcurl
// fails without resources: curl_easy_init, curl_url and curl_slist_append
// answer nullptr, curl_easy_setopt, curl_easy_getinfo and curl_easy_perform
// CURLE_FAILED_INIT, curl_url_get and curl_url_set CURLUE_BAD_HANDLE,
// curl_easy_header CURLHE_BAD_ARGUMENT. The process never ends over it.
#pragma once

#include <curl/curl.h>

#include <string>

namespace Utils {

// The libcurl functions the program calls, as found in one loaded library.
struct CurlFunctions {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_global_cleanup) global_cleanup = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_easy_header) easy_header = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
};

// One libcurl shared library, loaded by the dynamic loader.
class CurlLibrary {
 public:
  // Loads |file| (a name the dynamic loader looks up, or a path) and finds
  // every function of CurlFunctions in it. A library that lacks one of them
  // is let go again and counts as not loaded. A loaded library stays in the
  // process for its whole life (as a linked one would): TLS libraries below
  // it do not all survive being unloaded.
  explicit CurlLibrary(const char* file);
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  bool loaded() const { return loaded_; }
  // Why the library is not loaded: the loader's own message, or the name of
  // the function it lacks. Empty when it is loaded.
  const std::string& error() const { return error_; }
  // Every pointer is set when loaded(), none otherwise.
  const CurlFunctions& functions() const { return functions_; }

 private:
  bool loaded_ = false;
  std::string error_;
  CurlFunctions functions_;
};

// The process's libcurl ("libcurl.so.4"), loaded by the first call of this or
// of any libcurl function; the global set-up a curl_global_init asked for
// before has run when it returns. Safe from any thread; the first caller
// loads, the others wait for it.
const CurlLibrary& ProcessCurlLibrary();

}  // namespace Utils
