// The skin archive reader on arbitrary bytes, and the lookup of a file in
// what it read.
#include "fuzz_support.h"
#include "skin/skin_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SkinArchive archive;
  if (!archive.Open(data, size)) return 0;
  for (const SkinArchiveEntry& entry : archive.entries()) {
    // The lookup turns "\\" into "/", so only names without one find themselves.
    if (entry.path.find(L'\\') == std::wstring::npos) FUZZ_CHECK(archive.Find(entry.path) != nullptr);
  }
  archive.Find(L"mainWnd.xml");
  archive.Find(L"res\\common\\logo.png");
  return 0;
}
