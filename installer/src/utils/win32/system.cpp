/*
 * Wraps single Win32 and COM queries about the host the installer runs on, and each turns a failed
 * call into false, zero, an empty string or a fixed fallback text instead of throwing. The
 * functions share no state with one another. HardDiskManager keeps the last figures it read in its
 * members. SingleInstance keeps a named mutex in a heap Impl that exists only while this process
 * created and owns that name. CheckNetwork needs COM already initialized on the calling thread.
 */
#include "utils/system.h"

#include <windows.h>
#include <lm.h>
#include <netlistmgr.h>
#include <objbase.h>
#include <wtsapi32.h>

#include "utils/debug_log.h"
#include "utils/exception.h"
#include "utils/path.h"
#include "utils/text.h"

namespace Utils {
namespace {

const CLSID kNetworkListManager = {0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
const IID kINetworkListManager = {0xDCB00000, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

}  // namespace

// Two answers are packed into one int. The low 16 bits hold the NLM_CONNECTIVITY flags. Bits 16
// and up hold a verdict: 1 for no connectivity at all, 2 for connectivity without internet, 0
// otherwise. A fully disconnected host gives 1 << 16 = 65536. A plain 0 only comes back when the
// manager could not be created, which happens, for example, when COM is not initialized on this
// thread.
int CheckNetwork() {
  INetworkListManager* manager = nullptr;
  if (FAILED(CoCreateInstance(kNetworkListManager, nullptr, CLSCTX_ALL, kINetworkListManager,
                              reinterpret_cast<void**>(&manager))) || !manager)
    return 0;
  NLM_CONNECTIVITY connectivity = NLM_CONNECTIVITY_DISCONNECTED;
  manager->GetConnectivity(&connectivity);
  int verdict = 0;
  if (connectivity == 0) {
    DEBUG_LOG_RAW(L"GetConnectivity %d", static_cast<int>(connectivity));
    verdict = 1;
  } else {
    VARIANT_BOOL connected = VARIANT_FALSE;
    // mingw's header names the property getter without its get_ prefix.
    manager->IsConnectedToInternet(&connected);
    if (!connected) {
      DEBUG_LOG_RAW(L"get_IsConnectedToInternet:%d", static_cast<int>(connected));
      verdict = 2;
    }
  }
  manager->Release();
  // Lets COM unload the manager's library if nothing else in the process still uses it.
  CoFreeUnusedLibraries();
  return static_cast<int>(connectivity) | (verdict << 16);
}

// On failure the three cached members keep their earlier values. The caller figure counts only the
// bytes this user may use, so quotas can make it smaller than total_free_bytes_.
bool HardDiskManager::CheckFreeSpace(const std::wstring& folder) {
  ULARGE_INTEGER caller{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &caller, &total, &free)) {
    DEBUG_LOG_RAW(L"HardDiskManager::CheckFreeSpace FAIL code=%ld\r\n", static_cast<long>(GetLastError()));
    return false;
  }
  free_bytes_for_caller_ = caller.QuadPart;
  total_bytes_ = total.QuadPart;
  total_free_bytes_ = free.QuadPart;
  return true;
}

void GetWindowsVersionName(std::wstring& family, std::wstring& name) {
  family = L"Windows";
  // If ntdll cannot be loaded, the name is the fixed "XP-" and nothing else is looked up.
  HMODULE ntdll = LoadLibraryW(L"ntdll.dll");
  if (!ntdll) {
    name = L"XP-";
    return;
  }
  using GetNumbers = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  auto get = reinterpret_cast<GetNumbers>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  DWORD major = 0, minor = 0, build = 0;
  // If the export is missing, all three numbers stay 0, and WindowsVersionNameFromNumbers gets
  // 0.0.0.
  if (get) get(&major, &minor, &build);
  FreeLibrary(ntdll);
  // Only the low 16 bits of the build number are passed on, together with whether the system sets
  // the SM_SERVERR2 metric.
  name = WindowsVersionNameFromNumbers(major, minor, build & 0xFFFF, GetSystemMetrics(SM_SERVERR2) != 0);
}

// There are three outcomes. It returns false when kernel32 has no IsWow64Process. When that call
// succeeds, a 64-bit build answers true and a 32-bit build answers whether it runs under WOW64.
// When the call fails, the native processor architecture decides, with AMD64 or IA64 counting as
// 64-bit.
bool Is64BitSystem() {
  using IsWow64 = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto is_wow64 = reinterpret_cast<IsWow64>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "IsWow64Process")));
  if (!is_wow64) return false;
  BOOL answer = FALSE;
  if (is_wow64(GetCurrentProcess(), &answer)) {
    // A 64-bit program is never under WOW64; its system is 64-bit all the same.
    if (sizeof(void*) == 8) return true;
    return answer != FALSE;
  }
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

std::wstring CreateGuidString() {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return {};
  return FormatGuid(guid.Data1, guid.Data2, guid.Data3, guid.Data4);
}

// The result is GetTempPathW's path plus kTempFolderName and a trailing backslash, and the folder
// is created if absent. The result is empty when the temp path is unavailable, the whole path
// exceeds MAX_PATH, or the folder cannot be made.
std::wstring GetTempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH, buffer);
  // A return above MAX_PATH is the size the path would need, so the buffer did not receive it.
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring folder(buffer, n);
  folder += kTempFolderName;
  folder += L'\\';
  if (folder.size() > MAX_PATH) return {};
  if (IsDirectory(folder) || CreateDirectoryW(folder.c_str(), nullptr)) return folder;
  return {};
}

// CheckTokenMembership with a null token tests the calling thread's effective token. Under UAC, a
// non-elevated administrator, whose Administrators entry is deny-only, therefore gets false.
bool IsRunAsAdmin() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins))
    return false;
  BOOL member = FALSE;
  const BOOL ok = CheckTokenMembership(nullptr, admins, &member);
  FreeSid(admins);
  return ok && member;
}

// Reads the account's privilege level from the local account database. It returns false for an
// unknown name or a failed lookup, and true only for USER_PRIV_ADMIN.
bool IsUserAdmin(const std::wstring& user_name) {
  USER_INFO_1* info = nullptr;
  if (NetUserGetInfo(nullptr, user_name.c_str(), 1, reinterpret_cast<LPBYTE*>(&info)) != NERR_Success || !info)
    return false;
  const bool admin = info->usri1_priv == USER_PRIV_ADMIN;
  NetApiBufferFree(info);
  return admin;
}

// Queries the session attached to the physical console. A true result can carry an empty name when
// the buffer comes back null.
bool GetConsoleUserName(std::wstring& name) {
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTSGetActiveConsoleSessionId(), WTSUserName, &buffer, &bytes))
    return false;
  name = buffer ? buffer : L"";
  WTSFreeMemory(buffer);
  return true;
}

class SingleInstance::Impl {
 public:
  HANDLE mutex = nullptr;
};

SingleInstance::SingleInstance(const std::wstring& name) : name_(name) {}
SingleInstance::~SingleInstance() { Release(); }

// Creates the named mutex with initial ownership. If the name already exists, someone else holds
// it: our extra handle is closed and Held stays false. Once held, further calls do nothing.
void SingleInstance::Create() {
  if (impl_) return;
  const std::wstring full = std::wstring(kMutexPrefix) + name_;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, full.c_str());
  if (!mutex) return;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return;
  }
  impl_ = new Impl{mutex};
}

bool SingleInstance::Held() const { return impl_ != nullptr; }

void SingleInstance::Release() {
  if (!impl_) return;
  // Ownership of the mutex belongs to the thread that called Create.
  ReleaseMutex(impl_->mutex);
  CloseHandle(impl_->mutex);
  delete impl_;
  impl_ = nullptr;
}

// GetTickCount wraps after about 49.7 days, so take differences of two readings in unsigned
// arithmetic.
uint32_t TickCount() { return GetTickCount(); }

std::wstring SystemErrorText(uint32_t os_error) {
  wchar_t* text = nullptr;
  // The system allocates the text, which is freed with LocalFree below. Language 0 lets the system
  // choose the language.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, os_error,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // An unknown code yields the fallback text, for example "error 5".
  std::wstring result = length && text ? std::wstring(text, length) : FormatWide(L"error %u", os_error);
  if (text) ::LocalFree(text);
  // System messages end in "\r\n", which is trimmed along with spaces, so "Access is denied.\r\n"
  // becomes "Access is denied.".
  while (!result.empty() && (result.back() == L'\r' || result.back() == L'\n' || result.back() == L' '))
    result.pop_back();
  return result;
}

}  // namespace Utils
