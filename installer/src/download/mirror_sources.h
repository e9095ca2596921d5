// The package's sources: the configured URL, then the mirrors, tried in that
// order. All of them must lead to the same package: the same MD5 in the
// final URL's path and the same size as the source that first described it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace download_internal {

// What a header request learned of one source.
struct SourceAnswer {
  std::string final_url;  // after redirects
  int64_t size = -1;
  std::string etag;
  std::string last_modified;
};

// Header request for |request_url|; nullopt (with a trace line) when it
// brings no final URL, no usable status or fewer than |minimum_size| bytes,
// or, when |md5| is given, another digest in the final URL or another size
// than |size|.
std::optional<SourceAnswer> ProbeSource(const std::string& request_url, const std::string& md5, int64_t size,
                                        int64_t minimum_size);

// Whether a failure says the source is gone or will not serve the package
// (no connection, nothing answered, an error status, no usable size), so
// that the next source is worth more than retries of this one. A cut
// transfer or a stall is retried on the same source first.
bool SourceFailed(int code);

}  // namespace download_internal
