#include "track_logger.h"

#include "utils/path.h"

namespace kavrin::usage {

NativeTrackLogger::~NativeTrackLogger() { close(); }

bool NativeTrackLogger::open(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ != nullptr) std::fclose(file_);
  path_ = path;
  // Appends, and reads from anywhere; made empty when missing.
  file_ = Utils::OpenFile(path, "a+b");
  return file_ != nullptr;
}

void NativeTrackLogger::close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

std::vector<std::string> NativeTrackLogger::readEntries() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> entries;
  if (file_ == nullptr) return entries;
  std::fflush(file_);
  std::rewind(file_);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) != 0;) text.append(buffer, n);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    entries.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

void NativeTrackLogger::writeEntry(const std::string& entry) {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ == nullptr) return;
  // In append mode every write lands at the end, wherever a read left off;
  // the seek marks the switch from reading to writing.
  std::fseek(file_, 0, SEEK_END);
  std::fwrite(entry.data(), 1, entry.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace kavrin::usage
