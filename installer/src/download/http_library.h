// Whether the HTTP library the downloaders use is there.
#pragma once

namespace download_internal {

// True when libcurl can be used. The Windows build has it linked in; the
// Linux program loads it on first use (utils/posix/curl_library.h), and this
// loads it when nothing has yet. Safe from any thread.
bool HttpLibraryPresent();

}  // namespace download_internal
