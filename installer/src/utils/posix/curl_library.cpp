/*
 * Defines libcurl's entry points itself and forwards each one to a libcurl loaded with dlopen the
 * first time one of them needs it. One static CurlLibrary, built once by LoadProcessLibrary,
 * either finds every function or stays unloaded. Each forwarding function asks Loaded() for the
 * table and returns a failure value when it is null. curl_global_init and curl_global_cleanup
 * share GlobalSetUp with the loader under its mutex: before loading they only record or cancel a
 * request, which the loader then runs once. Variadic setopt arguments are passed on with the type
 * chosen from the option number.
 */
#include "utils/posix/curl_library.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdarg>
#include <mutex>

#include "utils/debug_log.h"
#include "utils/posix/find_symbol.h"

namespace Utils {
namespace {

// A bare name without a slash, so dlopen searches the loader's usual library paths.
constexpr char kProcessLibrary[] = "libcurl.so.4";

// curl_global_init before the library is there: the flags wait for it.
struct GlobalSetUp {
  std::mutex mutex;
  // Set only after a load that found every function, so true also means Loaded() is not null.
  bool library_present = false;  // the library is loaded and its set-up ran
  // Cleared again by a curl_global_cleanup that comes before loading, so the loader does not run
  // the set-up.
  bool asked = false;            // a curl_global_init waits
  // Meaningful only while |asked| is true. A later call before loading replaces it.
  long flags = 0;
};

GlobalSetUp& TheGlobalSetUp() {
  // A function-local static: constructed on the first call and thread-safe from then on.
  static GlobalSetUp set_up;
  return set_up;
}

// Loads the process's library and runs the global set-up asked for before.
const CurlLibrary& LoadProcessLibrary() {
  // The timing covers the dlopen and symbol lookup. This function runs only once, from the static
  // in ProcessCurlLibrary.
  const auto start = std::chrono::steady_clock::now();
  static const CurlLibrary library(kProcessLibrary);
  const double milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // On failure |library_present| stays false. curl_global_init keeps returning CURLE_OK, and every
  // other call gets a null table.
  if (!library.loaded()) {
    DEBUG_LOG(L"CurlLibrary: no downloads or uploads are possible: %s", library.error());
    return library;
  }
  GlobalSetUp& set_up = TheGlobalSetUp();
  // Holding the lock while running the set-up and setting |library_present| means a
  // curl_global_init racing with the load either is recorded and replayed here, or waits and then
  // calls libcurl itself.
  std::lock_guard<std::mutex> lock(set_up.mutex);
  if (set_up.asked) {
    const CURLcode code = library.functions().global_init(set_up.flags);
    // libcurl sets itself up again on the first curl_easy_init when this failed.
    if (code != CURLE_OK) DEBUG_LOG(L"CurlLibrary: curl_global_init failed: %d", static_cast<int>(code));
  }
  set_up.library_present = true;
  DEBUG_LOG(L"CurlLibrary: %s loaded in %.1f ms", kProcessLibrary, milliseconds);
  return library;
}

// Every forwarding function goes through here. The first call loads the library.
const CurlFunctions* Loaded() {
  const CurlLibrary& library = ProcessCurlLibrary();
  return library.loaded() ? &library.functions() : nullptr;
}

// The variadic setters take one argument whose type the option's number
// tells: libcurl numbers each option within the range of its argument type.
template <typename Handle, typename Option, typename Result>
Result ForwardOption(Result (*set)(Handle*, Option, ...), Handle* handle, Option option, va_list arguments) {
  using FunctionPointer = void (*)();
  // Rounds down to the range start. For example, an option numbered 10002 gives 10000, the
  // object-pointer range. The 90000 used in the test matches no case.
  switch (static_cast<long>(option) / 10000 * 10000) {
    case CURLOPTTYPE_LONG:
      return set(handle, option, va_arg(arguments, long));
    case CURLOPTTYPE_OBJECTPOINT:
      return set(handle, option, va_arg(arguments, void*));
    case CURLOPTTYPE_FUNCTIONPOINT:
      // A function pointer is read as a function pointer type rather than void*, matching how the
      // caller passed it.
      return set(handle, option, va_arg(arguments, FunctionPointer));
    case CURLOPTTYPE_OFF_T:
      return set(handle, option, va_arg(arguments, curl_off_t));
    case CURLOPTTYPE_BLOB:
      return set(handle, option, va_arg(arguments, curl_blob*));
    default:
      // No such range: libcurl would refuse the option without reading it.
      return set(handle, option, nullptr);
  }
}

}  // namespace

CurlLibrary::CurlLibrary(const char* file) {
  // RTLD_LOCAL: its dependencies' symbols stay out of the program's scope.
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    error_ = std::string(file) + " could not be loaded: " + (why ? why : "unknown reason");
    return;
  }
  CurlFunctions& f = functions_;
  std::string missing;
  // & rather than && runs every lookup even after one has failed.
  const bool all = FindSymbol(library, "curl_global_init", f.global_init, missing) &
                   FindSymbol(library, "curl_global_cleanup", f.global_cleanup, missing) &
                   FindSymbol(library, "curl_easy_init", f.easy_init, missing) &
                   FindSymbol(library, "curl_easy_cleanup", f.easy_cleanup, missing) &
                   FindSymbol(library, "curl_easy_reset", f.easy_reset, missing) &
                   FindSymbol(library, "curl_easy_setopt", f.easy_setopt, missing) &
                   FindSymbol(library, "curl_easy_getinfo", f.easy_getinfo, missing) &
                   FindSymbol(library, "curl_easy_perform", f.easy_perform, missing) &
                   FindSymbol(library, "curl_easy_strerror", f.easy_strerror, missing) &
                   FindSymbol(library, "curl_easy_header", f.easy_header, missing) &
                   FindSymbol(library, "curl_free", f.free, missing) &
                   FindSymbol(library, "curl_slist_append", f.slist_append, missing) &
                   FindSymbol(library, "curl_slist_free_all", f.slist_free_all, missing) &
                   FindSymbol(library, "curl_url", f.url, missing) &
                   FindSymbol(library, "curl_url_cleanup", f.url_cleanup, missing) &
                   FindSymbol(library, "curl_url_get", f.url_get, missing) &
                   FindSymbol(library, "curl_url_set", f.url_set, missing);
  if (!all) {
    error_ = std::string(file) + " is not a usable libcurl: it has no " + missing;
    // Clears any pointers already found, so an unloaded library has none set.
    functions_ = CurlFunctions{};
    ::dlclose(library);
    return;
  }
  // Set only here, after every function was found.
  loaded_ = true;
}

const CurlLibrary& ProcessCurlLibrary() {
  // The static reference makes LoadProcessLibrary run once. Callers arriving during the first load
  // wait for it.
  static const CurlLibrary& library = LoadProcessLibrary();
  return library;
}

}  // namespace Utils

// The libcurl functions the program calls, forwarded to the loaded library.
// (Parenthesised names: curl.h may define the variadic ones as macros that
// check argument types.)
using Utils::Loaded;

// Before loading, this only stores the flags and reports CURLE_OK as if libcurl's set-up had
// succeeded.
CURLcode curl_global_init(long flags) {
  Utils::GlobalSetUp& set_up = Utils::TheGlobalSetUp();
  {
    std::lock_guard<std::mutex> lock(set_up.mutex);
    if (!set_up.library_present) {
      set_up.asked = true;
      set_up.flags = flags;
      return CURLE_OK;
    }
  }
  // |library_present| was true, so the library is loaded and Loaded() is not null.
  return Loaded()->global_init(flags);
}

void curl_global_cleanup() {
  Utils::GlobalSetUp& set_up = Utils::TheGlobalSetUp();
  {
    std::lock_guard<std::mutex> lock(set_up.mutex);
    if (!set_up.library_present) {
      // Withdraws a set-up recorded earlier, so the loader will not run it.
      set_up.asked = false;
      return;
    }
  }
  Loaded()->global_cleanup();
}

CURL* curl_easy_init() {
  const Utils::CurlFunctions* f = Loaded();
  return f ? f->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  // A null handle returns without loading the library.
  const Utils::CurlFunctions* f = handle != nullptr ? Loaded() : nullptr;
  if (f != nullptr) f->easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
  const Utils::CurlFunctions* f = handle != nullptr ? Loaded() : nullptr;
  if (f != nullptr) f->easy_reset(handle);
}

CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  const Utils::CurlFunctions* f = Loaded();
  // Returns without reading the variadic arguments.
  if (f == nullptr) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  const CURLcode code = Utils::ForwardOption(f->easy_setopt, handle, option, arguments);
  va_end(arguments);
  return code;
}

CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
  const Utils::CurlFunctions* f = Loaded();
  if (f == nullptr) return CURLE_FAILED_INIT;
  // Every kind of information is answered through a pointer.
  va_list arguments;
  va_start(arguments, info);
  // Exactly one pointer argument is read and passed on as void*.
  void* answer = va_arg(arguments, void*);
  va_end(arguments);
  return f->easy_getinfo(handle, info, answer);
}

CURLcode curl_easy_perform(CURL* handle) {
  const Utils::CurlFunctions* f = Loaded();
  return f ? f->easy_perform(handle) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  const Utils::CurlFunctions* f = Loaded();
  // Fixed text when the library is unloaded, so callers always get a string.
  return f ? f->easy_strerror(code) : "libcurl could not be loaded";
}

CURLHcode curl_easy_header(CURL* handle, const char* name, size_t index, unsigned int origin, int request,
                           curl_header** header) {
  const Utils::CurlFunctions* f = Loaded();
  return f ? f->easy_header(handle, name, index, origin, request, header) : CURLHE_BAD_ARGUMENT;
}

void curl_free(void* memory) {
  // A null pointer needs no release and does not load the library.
  const Utils::CurlFunctions* f = memory != nullptr ? Loaded() : nullptr;
  if (f != nullptr) f->free(memory);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Utils::CurlFunctions* f = Loaded();
  return f ? f->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const Utils::CurlFunctions* f = list != nullptr ? Loaded() : nullptr;
  if (f != nullptr) f->slist_free_all(list);
}

CURLU* curl_url() {
  const Utils::CurlFunctions* f = Loaded();
  return f ? f->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  const Utils::CurlFunctions* f = url != nullptr ? Loaded() : nullptr;
  if (f != nullptr) f->url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
  const Utils::CurlFunctions* f = Loaded();
  return f ? f->url_get(url, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  const Utils::CurlFunctions* f = Loaded();
  return f ? f->url_set(url, what, part, flags) : CURLUE_BAD_HANDLE;
}
