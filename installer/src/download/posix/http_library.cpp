#include "download/http_library.h"

#include "utils/posix/curl_library.h"

namespace download_internal {

// True when the process's curl library is loaded.
bool HttpLibraryPresent() { return Utils::ProcessCurlLibrary().loaded(); }

}  // namespace download_internal
