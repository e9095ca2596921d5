#include "utils/held_file.h"

#include <windows.h>

#include <vector>

#include "utils/debug_log.h"
#include "utils/digest.h"
#include "utils/win32/held_file_impl.h"

namespace Utils {

HeldFile::HeldFile() : impl_(std::make_unique<Impl>()) {}
HeldFile::~HeldFile() = default;

void HeldFile::Open(const std::wstring& path) {
  Close();
  // Sharing reading only: while this handle is open nobody may write the
  // file, and without FILE_SHARE_DELETE nobody may rename or delete it. The
  // system's own opening of the program when a child starts asks for read
  // and execute access, which this sharing allows.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    DEBUG_LOG(L"CreateFileW %s failed, error=%u", path, static_cast<unsigned>(error));
    throw Exception(L"opening " + path, error);
  }
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    throw Exception(path + L" is not a file", ERROR_ACCESS_DENIED);
  }
  impl_->handle = handle;
  path_ = path;
}

void HeldFile::Close() {
  impl_->Close();
  path_.clear();
}

bool HeldFile::is_open() const { return impl_->handle != INVALID_HANDLE_VALUE; }

std::string HeldFile::DigestHex(Digest::Algorithm algorithm) {
  if (impl_->handle == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(impl_->handle, start, nullptr, FILE_BEGIN)) return {};
  Digest digest(algorithm);
  std::vector<char> block(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(impl_->handle, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) return {};
    if (got == 0) break;
    digest.Update(block.data(), got);
  }
  return digest.HexFinal();
}

}  // namespace Utils
