#include "skin/skin_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <memory>
#include <mutex>

#include "skin/skin_resource.h"
#include "utils/debug_log.h"
#include "utils/path.h"
#include "utils/text.h"

namespace {

std::wstring EntryName(archive_entry* entry) {
  if (const wchar_t* w = archive_entry_pathname_w(entry)) return w;
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return Utils::Utf8ToWide(utf8);
  if (const char* narrow = archive_entry_pathname(entry)) return Utils::Utf8ToWide(narrow);
  return {};
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

// An image drawn for another screen scale than 96 DPI ("a/b@2x.png").
bool ForAnotherScale(const std::wstring& path) {
  const size_t dot = path.rfind(L'.');
  const std::wstring stem = path.substr(0, dot == std::wstring::npos ? path.size() : dot);
  for (const wchar_t* suffix : {L"@1.5x", L"@2x"}) {
    const std::wstring s = suffix;
    if (stem.size() > s.size() && EqualsNoCase(stem.substr(stem.size() - s.size()), s)) return true;
  }
  return false;
}

using Reader = std::unique_ptr<archive, int (*)(archive*)>;

Reader OpenReader(const uint8_t* data, size_t size) {
  Reader reader(archive_read_new(), archive_read_free);
  archive_read_support_format_7zip(reader.get());
  if (archive_read_open_memory(reader.get(), data, size) != ARCHIVE_OK) reader.reset();
  return reader;
}

// Reads the current entry's |wanted| bytes into |content|; false when the
// data ends early or cannot be decoded.
bool ReadContent(archive* reader, uint32_t wanted, std::vector<uint8_t>& content) {
  uint8_t block[65536];
  while (content.size() < wanted) {
    const size_t ask = std::min<size_t>(sizeof block, wanted - content.size());
    la_ssize_t n = archive_read_data(reader, block, ask);
    if (n <= 0) return false;
    content.insert(content.end(), block, block + n);
  }
  return true;
}

}  // namespace

bool SkinArchive::Open(const uint8_t* data, size_t size) { return Open(data, size, false); }

bool SkinArchive::OpenLasting(const uint8_t* data, size_t size) { return Open(data, size, true); }

bool SkinArchive::Open(const uint8_t* data, size_t size, bool lasting) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  entries_.reserve(kMaxEntries);
  packed_copy_.clear();
  packed_ = nullptr;
  packed_size_ = 0;
  tail_ = 0;
  total_ = 0;
  if (data == nullptr || size == 0) return false;
  if (!ReadEntries(data, size, 0, true)) return false;
  if (tail_ > 0) {
    if (!lasting) {
      packed_copy_.assign(data, data + size);
      data = packed_copy_.data();
    }
    packed_ = data;
    packed_size_ = size;
  }
  return true;
}

bool SkinArchive::ReadEntries(const uint8_t* data, size_t size, uint32_t from, bool stop_at_scaled) const {
  Reader reader = OpenReader(data, size);
  if (!reader) {
    DEBUG_LOG(L"SkinArchive::Open: not an archive");
    return false;
  }
  archive_entry* entry = nullptr;
  for (uint32_t index = 0;; ++index) {
    if (entries_.size() == kMaxEntries) {
      DEBUG_LOG(L"SkinArchive::Open: more entries than a skin package has");
      break;
    }
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      // A damaged database: nothing (more) can be listed.
      if (index == 0) return false;
      break;
    }
    if (index < from || archive_entry_filetype(entry) == AE_IFDIR) continue;
    SkinArchiveEntry e;
    e.path = EntryName(entry);
    if (stop_at_scaled && ForAnotherScale(e.path)) {
      tail_ = index;
      break;
    }
    e.path_length = static_cast<uint32_t>(e.path.size() + 1);
    e.index = index;
    e.size = archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    // Only the low 32 bits of the size count. A damaged header may claim
    // gigabytes: no entry of a skin package comes near the limit, so such an
    // entry ends reading like a failed extraction, and memory grows only
    // with bytes actually decoded.
    const uint32_t wanted = static_cast<uint32_t>(e.size);
    const bool failed = wanted > kMaxEntrySize || total_ + wanted > kMaxTotalSize ||
                        !ReadContent(reader.get(), wanted, e.content);
    if (failed) {
      DEBUG_LOG(L"SkinArchive::Open: extraction failed at entry %d", static_cast<int>(index));
      break;
    }
    total_ += e.content.size();
    entries_.push_back(std::move(e));
  }
  return true;
}

void SkinArchive::ReadTail() const {
  if (tail_ == 0) return;
  const uint32_t from = tail_;
  tail_ = 0;
  ReadEntries(packed_, packed_size_, from, false);
}

const std::vector<SkinArchiveEntry>& SkinArchive::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ReadTail();
  return entries_;
}

const SkinArchiveEntry* SkinArchive::Find(const std::wstring& path) const {
  std::wstring wanted = path;
  for (wchar_t& c : wanted) {
    if (c == L'\\') c = L'/';
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (int pass = 0; pass < 2; ++pass) {
    for (const SkinArchiveEntry& e : entries_) {
      if (EqualsNoCase(e.path, wanted)) return &e;
    }
    if (tail_ == 0) break;
    ReadTail();
  }
  return nullptr;
}

namespace SkinPackage {
namespace {

struct State {
  // Open may run on a start-up thread while the window is being made.
  std::mutex opening;
  std::unique_ptr<SkinArchive> archive;
  std::wstring last_error;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

bool Open() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.opening);
  if (s.archive != nullptr) return true;
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!FindSkinResource(kSkinResourceId, kSkinResourceType, &data, &size)) {
    DEBUG_LOG(L"SkinPackage::Open: no skin resource");
    return false;
  }
  // The resource is part of the program's image and stays for the whole
  // run: the package reads it where it is (a copy of its 1 MiB would cost
  // more at start-up than reading the skins).
  auto archive = std::make_unique<SkinArchive>();
  if (!archive->OpenLasting(data, size)) return false;
  s.archive = std::move(archive);
  return true;
}

bool OpenFromMemory(const uint8_t* data, size_t size) {
  State& s = state();
  auto archive = std::make_unique<SkinArchive>();
  bool ok = archive->Open(data, size);
  s.archive = ok ? std::move(archive) : nullptr;
  return ok;
}

const SkinArchive* Get() { return state().archive.get(); }

bool LoadSkinFile(const std::wstring& name, std::vector<uint8_t>& bytes, std::wstring& error) {
  State& s = state();
  auto refuse = [&](const wchar_t* text) {
    error = text;
    s.last_error = text;
    return false;
  };
  if (s.archive == nullptr) return refuse(L"Error opening zip file");
  const SkinArchiveEntry* entry = s.archive->Find(name);
  if (entry == nullptr) return refuse(L"Could not find ziped file");
  const uint32_t size = static_cast<uint32_t>(entry->size);
  if (size == 0) return refuse(L"File is empty");
  if (size > kMaxSkinFileSize) return refuse(L"File too large");
  if (entry->content.size() < size) return refuse(L"Could not unzip file");
  bytes.assign(entry->content.begin(), entry->content.begin() + size);
  error.clear();
  return true;
}

std::wstring LastError() { return state().last_error; }

namespace {

// The parts of a path between its separators ("/" and, on Windows, "\\").
std::vector<std::wstring> PathParts(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (wchar_t c : path) {
    if (!Utils::IsPathSeparator(c)) {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(std::move(part));
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// |path| resolved under |folder|, or nothing when it names anything but a
// regular file inside the folder.
std::optional<std::wstring> ResolveInSkinFolder(const std::wstring& folder, const std::wstring& path) {
  if (folder.empty() || path.empty()) return std::nullopt;
  std::wstring relative = path;
  for (wchar_t& c : relative) {
    if (c == L'\\') c = L'/';
  }
  // Absolute paths, drive letters and devices ("C:", "\\.\NUL", "NUL:")
  // have no place in a skin; a ".." would climb out of its folder.
  if (relative.front() == L'/' || relative.find_first_of(std::wstring(L":\0", 2)) != std::wstring::npos)
    return std::nullopt;
  for (const std::wstring& part : PathParts(relative)) {
    if (part == L"..") return std::nullopt;
  }
  const std::wstring base = Utils::CanonicalPath(folder);
  if (base.empty()) return std::nullopt;
  // Links are followed, and what they reach must still lie in the folder.
  const std::wstring target = Utils::CanonicalPath(Utils::JoinPath(base, relative));
  if (target.empty()) return std::nullopt;
  const std::vector<std::wstring> base_parts = PathParts(base);
  const std::vector<std::wstring> target_parts = PathParts(target);
  if (target_parts.size() <= base_parts.size() ||
      !std::equal(base_parts.begin(), base_parts.end(), target_parts.begin()))
    return std::nullopt;
  if (!Utils::IsRegularFile(target)) return std::nullopt;
  return target;
}

}  // namespace

bool ReadPackageFile(const std::wstring& path, std::vector<uint8_t>& bytes) {
  const SkinArchive* archive = Get();
  const SkinArchiveEntry* entry = archive != nullptr ? archive->Find(path) : nullptr;
  if (entry == nullptr) return false;
  bytes = entry->content;
  return true;
}

bool ReadSkinFile(const std::wstring& folder, const std::wstring& path, std::vector<uint8_t>& bytes) {
  if (ReadPackageFile(path, bytes)) return true;
  const auto file = ResolveInSkinFolder(folder, path);
  if (!file) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(Utils::OpenFile(*file, "rb"), &std::fclose);
  if (!in) return false;
  if (std::fseek(in.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(in.get());
  if (size <= 0 || static_cast<unsigned long>(size) > SkinArchive::kMaxEntrySize) return false;
  std::rewind(in.get());
  bytes.assign(static_cast<size_t>(size), 0);
  size_t read = 0;
  while (read < bytes.size()) {
    const size_t n = std::fread(bytes.data() + read, 1, bytes.size() - read, in.get());
    if (n == 0) break;
    read += n;
  }
  // A file that shrank meanwhile keeps only what was read.
  bytes.resize(read);
  return !bytes.empty();
}

}  // namespace SkinPackage
