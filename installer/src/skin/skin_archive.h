// The skin package: a 7z archive of the skin files and their images, opened
// once from the executable's resource and kept in memory for the whole run.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct SkinArchiveEntry {
  std::wstring path;             // as stored, "/" as separator
  uint32_t path_length = 0;      // characters including the terminator
  uint32_t index = 0;            // position in the archive
  uint64_t size = 0;             // uncompressed size as stored
  std::vector<uint8_t> content;  // the whole uncompressed content
};

class SkinArchive {
 public:
  // What a package may make the reader hold, whatever its headers claim: at
  // most kMaxEntries entries of at most kMaxEntrySize bytes each, and
  // kMaxTotalSize bytes in all. The shipped package holds 65 files and a few
  // hundred KiB.
  static constexpr size_t kMaxEntries = 1024;
  static constexpr uint32_t kMaxEntrySize = 16u << 20;
  static constexpr uint64_t kMaxTotalSize = 32u << 20;

  // Reads every file entry (folders are not listed) in archive order. When an
  // entry cannot be extracted, or would pass one of the limits above, the
  // entries read so far stay and reading stops there; the archive still
  // counts as opened. False when the data is not a readable 7z archive at
  // all. Images for other screen scales ("name@1.5x.png", "name@2x.png") are
  // packed after everything else: reading stops at the first of them, and
  // the rest is read (from a copy of |data| the archive keeps) only when a
  // file that was not read yet is asked for, so a window at 96 DPI never
  // decodes them.
  bool Open(const uint8_t* data, size_t size);
  // The same for |data| that lasts as long as the program (a resource of the
  // executable): the archive reads the rest from it in place, with no copy.
  bool OpenLasting(const uint8_t* data, size_t size);
  // The first entry whose name equals |path| ignoring case, after every "\\"
  // became "/"; nullptr when the package has no such file. Any thread may
  // call it; an entry stays where it is for the archive's life.
  const SkinArchiveEntry* Find(const std::wstring& path) const;
  // Every entry (the images for other scales read first).
  const std::vector<SkinArchiveEntry>& entries() const;

 private:
  // Reads the entries from tail_ on; under mutex_.
  void ReadTail() const;
  // Reads entries from |reader| into entries_, from archive position |from|;
  // false when the data is not an archive at all. Under mutex_.
  bool ReadEntries(const uint8_t* data, size_t size, uint32_t from, bool stop_at_scaled) const;

  // Capacity for kMaxEntries from the start, so entries never move.
  mutable std::vector<SkinArchiveEntry> entries_;
  bool Open(const uint8_t* data, size_t size, bool lasting);
  std::vector<uint8_t> packed_copy_;   // the archive, while its tail is unread
  const uint8_t* packed_ = nullptr;    // the copy or lasting data, while needed
  size_t packed_size_ = 0;
  mutable uint32_t tail_ = 0;      // position of the first unread entry, 0: none
  mutable uint64_t total_ = 0;     // bytes held, against kMaxTotalSize
  mutable std::mutex mutex_;
};

// The process-wide package.
namespace SkinPackage {

// Limits of a skin file.
constexpr uint64_t kMaxSkinFileSize = 4194304;

// Opens the package from the executable's resource ("ZIPRES", 147) the first
// time it is called; later calls reuse it. False when the resource is
// missing or empty. Any thread may call it; a second caller waits for the
// first to finish.
bool Open();
// Replaces the package with one read from |data| (tools and tests that load
// a package from a file). Returns what SkinArchive::Open returns.
bool OpenFromMemory(const uint8_t* data, size_t size);
// The opened package, nullptr before Open succeeded.
const SkinArchive* Get();

// Loads a skin file from the package: false with |error| set to "Error
// opening zip file" (no package), "Could not find ziped file" (no entry),
// "File is empty", "File too large" (over 4 MiB) or "Could not unzip file".
bool LoadSkinFile(const std::wstring& name, std::vector<uint8_t>& bytes, std::wstring& error);
// The last refusal of LoadSkinFile.
std::wstring LastError();

// Reads an image or other file named by a skin: from the package, else from
// the disk under |folder| (the skin's own folder) only. On disk, |path| must
// be relative ("/" or "\\" as separators), without "..", name a regular file
// that, once links are followed, still lies inside |folder|, and hold at most
// SkinArchive::kMaxEntrySize bytes. False otherwise, and with no folder.
bool ReadSkinFile(const std::wstring& folder, const std::wstring& path, std::vector<uint8_t>& bytes);
// The same from the package alone (tools and tests).
bool ReadPackageFile(const std::wstring& path, std::vector<uint8_t>& bytes);

}  // namespace SkinPackage
