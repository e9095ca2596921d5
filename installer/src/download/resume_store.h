// Partial data of one package kept across runs, and the record of what it
// belongs to. A later run resumes only when the record still matches: the
// same configured URL and pinned digest, then the same final URL, size and
// validators (ETag, Last-Modified) on the header request. Anything else is a
// clean start.
//
// Files, in the partial folder (beside the destination when none is given):
// "<name>.part" (single stream), "<name>_0", "<name>_1", ... (segmented: one
// file per piece of the package, numbered as the pieces were made) and the
// record "<name>.resume", where <name> is the destination's file name. Only
// one package's worth is ever kept: every downloader of the same destination
// shares the names, and a mismatch deletes them all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace download_internal {

// Piece files of the segmented downloader are numbered below this.
constexpr int kMaxSegments = 64;

// One piece of the package and the file that holds it: bytes |first| to
// |last| (inclusive) go to the file numbered |id|.
struct ResumeSegment {
  int id = 0;
  int64_t first = 0;
  int64_t last = -1;
  bool operator==(const ResumeSegment&) const = default;
};

struct ResumeRecord {
  std::string kind;         // "single" or "segmented": who wrote the partial files
  std::string request_url;  // the configured URL, as libcurl got it
  std::string sha256;       // the pinned digest, or empty
  std::string final_url;    // after redirects; carries the MD5
  int64_t size = -1;
  std::string etag;
  std::string last_modified;
  // How the segmented downloader has cut the package, in the order of the
  // bytes; empty for the single stream.
  std::vector<ResumeSegment> segments;

  bool SameRequest(const ResumeRecord& other) const {
    return kind == other.kind && request_url == other.request_url && sha256 == other.sha256;
  }
  bool SameFile(const ResumeRecord& other) const {
    return SameRequest(other) && final_url == other.final_url && size == other.size && etag == other.etag &&
           last_modified == other.last_modified;
  }
  // The same package by its digest: the same request and size, and the same
  // 32-character MD5 in the final URL, whichever server's URL that is (the
  // configured one or a mirror). Bytes from any of them belong together; the
  // digest check of the whole file guards them.
  bool SamePackage(const ResumeRecord& other) const;
  // True when the server named a validator, so bytes of an earlier run can be
  // trusted to belong to the same file.
  bool HasValidator() const { return !etag.empty() || !last_modified.empty(); }
  // The value for If-Range: a strong ETag, else Last-Modified, else empty
  // (a weak ETag cannot be used for a range).
  std::string IfRange() const;

  std::string Serialize() const;
  static std::optional<ResumeRecord> Parse(const std::string& text);
};

class ResumeStore {
 public:
  // |partial_folder| empty: beside |destination|.
  ResumeStore(const std::wstring& destination, const std::wstring& partial_folder);

  std::string PartPath() const;  // narrow, for the C runtime
  std::string SegmentPath(int index) const;
  std::string RecordPath() const;
  // The partial files sit in the destination's folder (the install folder).
  bool InDestinationFolder() const { return inDestinationFolder_; }
  // Creates a partial folder of its own when it is missing (never the
  // destination's folder).
  void PrepareFolder() const;

  std::optional<ResumeRecord> Load() const;
  // Written through a temporary file and a rename, so a killed run leaves
  // either the old or the new record.
  bool Save(const ResumeRecord& record) const;
  // Deletes every partial file and the record.
  void DeleteAll() const;
  // Deletes the partial data unless its record was made for the same
  // request as |wanted|: bytes another URL, another pinned digest or the
  // other downloader left are of no use.
  void KeepOnlyFor(const ResumeRecord& wanted) const;
  // Bytes in the partial files.
  int64_t PartialBytes() const;

 private:
  std::wstring folder_;
  std::wstring name_;
  bool inDestinationFolder_ = true;
};

// Whether a final failure with |code| leaves partial data worth resuming
// later (a network that went away) or data that is useless or harmful (a
// full disk, a file that cannot be written, a server that ignores ranges).
bool WorthResuming(int code);

}  // namespace download_internal
