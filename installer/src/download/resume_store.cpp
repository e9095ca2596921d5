#include "download/resume_store.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "download/file_ops.h"
#include "utils/text.h"
#include "utils/path.h"
#include "utils/system.h"

namespace download_internal {
namespace {

// A record of an earlier format (the pieces were fixed halves then) is no
// record: its partial data is dropped.
constexpr char kRecordHeader[] = "vantelo-resume 2";

// Values are single lines; a line break in a server's header would end one.
std::string OneLine(const std::string& value) {
  std::string out;
  for (char c : value)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string SegmentLines(const std::vector<ResumeSegment>& segments) {
  std::string text;
  for (const ResumeSegment& s : segments)
    text += "segment=" + std::to_string(s.id) + " " + std::to_string(s.first) + " " + std::to_string(s.last) + "\n";
  return text;
}

// "<id> <first> <last>", each a plain decimal number.
std::optional<ResumeSegment> ParseSegment(const std::string& value) {
  long long numbers[3];
  const char* at = value.c_str();
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && *at++ != ' ') return std::nullopt;
    if (*at < '0' || *at > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    numbers[i] = std::strtoll(at, &end, 10);
    if (errno != 0) return std::nullopt;
    at = end;
  }
  if (*at != '\0' || numbers[0] >= kMaxSegments) return std::nullopt;
  return ResumeSegment{static_cast<int>(numbers[0]), numbers[1], numbers[2]};
}

}  // namespace

bool ResumeRecord::SamePackage(const ResumeRecord& other) const {
  const std::string md5 = Utils::UrlMd5(final_url);
  return SameRequest(other) && size == other.size && md5.size() == 32 && md5 == Utils::UrlMd5(other.final_url);
}

std::string ResumeRecord::IfRange() const {
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return last_modified;
}

std::string ResumeRecord::Serialize() const {
  return std::string(kRecordHeader) + "\n" +
         "kind=" + OneLine(kind) + "\n" +
         "request_url=" + OneLine(request_url) + "\n" +
         "sha256=" + OneLine(sha256) + "\n" +
         "final_url=" + OneLine(final_url) + "\n" +
         "size=" + std::to_string(size) + "\n" +
         "etag=" + OneLine(etag) + "\n" +
         "last_modified=" + OneLine(last_modified) + "\n" + SegmentLines(segments);
}

std::optional<ResumeRecord> ResumeRecord::Parse(const std::string& text) {
  size_t next = 0;
  std::string line;
  // The next line without its "\n"; false at the end of the text.
  const auto next_line = [&]() {
    if (next >= text.size()) return false;
    const size_t end = std::min(text.find('\n', next), text.size());
    line.assign(text, next, end - next);
    next = end + 1;
    return true;
  };
  if (!next_line() || line != kRecordHeader) return std::nullopt;
  ResumeRecord record;
  int fields = 0;
  while (next_line()) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    ++fields;
    if (key == "kind") record.kind = value;
    else if (key == "request_url") record.request_url = value;
    else if (key == "sha256") record.sha256 = value;
    else if (key == "final_url") record.final_url = value;
    else if (key == "etag") record.etag = value;
    else if (key == "last_modified") record.last_modified = value;
    else if (key == "segment") {
      --fields;  // any number of them
      const auto segment = ParseSegment(value);
      if (!segment || record.segments.size() >= static_cast<size_t>(kMaxSegments)) return std::nullopt;
      record.segments.push_back(*segment);
    }
    else if (key == "size") {
      char* end = nullptr;
      const long long size = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || size < 0) return std::nullopt;
      record.size = size;
    } else {
      --fields;
    }
  }
  // A record cut short by a crash is no record.
  if (fields != 7) return std::nullopt;
  return record;
}

ResumeStore::ResumeStore(const std::wstring& destination, const std::wstring& partial_folder)
    : folder_(partial_folder.empty() ? Utils::FolderPart(destination) : partial_folder),
      name_(Utils::FileNamePart(destination)),
      inDestinationFolder_(partial_folder.empty() || partial_folder == Utils::FolderPart(destination)) {}

std::string ResumeStore::PartPath() const { return Utils::NarrowPath(Utils::JoinPath(folder_, name_ + L".part")); }

std::string ResumeStore::SegmentPath(int index) const {
  return Utils::NarrowPath(Utils::JoinPath(folder_, name_ + L"_" + std::to_wstring(index)));
}

std::string ResumeStore::RecordPath() const {
  return Utils::NarrowPath(Utils::JoinPath(folder_, name_ + L".resume"));
}

void ResumeStore::PrepareFolder() const {
  // The destination's folder is its owner's to make (on DL_CODE_START).
  if (!inDestinationFolder_ && !folder_.empty()) Utils::CreateDirectories(folder_);
}

std::optional<ResumeRecord> ResumeStore::Load() const {
  std::FILE* file = std::fopen(RecordPath().c_str(), "rb");
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  size_t n;
  // A record is a few hundred bytes; anything much larger is not ours.
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 65536) text.append(buffer, n);
  std::fclose(file);
  return ResumeRecord::Parse(text);
}

bool ResumeStore::Save(const ResumeRecord& record) const {
  PrepareFolder();
  const std::string path = RecordPath();
  const std::string temporary = path + ".new";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return false;
  const std::string text = record.Serialize();
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = std::fclose(file) == 0 && ok;
  if (ok) {
    std::remove(path.c_str());  // Windows does not rename over a file
    ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  }
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

void ResumeStore::KeepOnlyFor(const ResumeRecord& wanted) const {
  const auto record = Load();
  if (!record || !record->SameRequest(wanted)) DeleteAll();
}

void ResumeStore::DeleteAll() const {
  std::remove(PartPath().c_str());
  for (int i = 0; i < kMaxSegments; ++i) std::remove(SegmentPath(i).c_str());
  std::remove(RecordPath().c_str());
  std::remove((RecordPath() + ".new").c_str());
}

int64_t ResumeStore::PartialBytes() const {
  int64_t total = std::max<int64_t>(FileSize(PartPath()), 0);
  for (int i = 0; i < kMaxSegments; ++i) total += std::max<int64_t>(FileSize(SegmentPath(i)), 0);
  return total;
}

bool WorthResuming(int code) {
  switch (code) {
    case CURLE_WRITE_ERROR:   // a full disk, or a server that sent more than asked
    case CURLE_RANGE_ERROR:   // the server ignores ranges
    case CURLE_BAD_DOWNLOAD_RESUME:
    case CURLE_FILESIZE_EXCEEDED:
    case -996:                // the partial file cannot be opened
    case -2:                  // a part file cannot be opened, or the join failed
      return false;
    default:
      return code != 0;
  }
}

}  // namespace download_internal
