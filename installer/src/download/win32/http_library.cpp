#include "download/http_library.h"

namespace download_internal {

// libcurl is linked into the program.
bool HttpLibraryPresent() { return true; }

}  // namespace download_internal
