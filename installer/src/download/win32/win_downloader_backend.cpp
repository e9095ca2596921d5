// The system URL download service and the bind-status callback it reports to.
#include <windows.h>
#include <urlmon.h>

#include "download/win_downloader.h"

// Every field is written through the functions below: the downloader sets the report target and
// raises the abort flag, while the service's OnProgress reads both and records redirects in
// finalUrl_.
class CWinDownloader::CBindCallback : public IBindStatusCallback {
 public:
  virtual ~CBindCallback() {
    abort_ = true;
    callback_ = nullptr;
  }

  // The object lives inside the downloader: no reference counting. It
  // answers for its own interface so that the service accepts it.
  STDMETHOD(QueryInterface)(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBindStatusCallback)) {
      *object = static_cast<IBindStatusCallback*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOTIMPL;
  }
  // Both counts stay at zero because the owner's unique_ptr, through DeleteBindCallback, alone
  // ends this object's life.
  STDMETHOD_(ULONG, AddRef)() override { return 0; }
  STDMETHOD_(ULONG, Release)() override { return 0; }
  STDMETHOD(OnStartBinding)(DWORD reserved, IBinding* binding) override {
    binding_ = binding;
    return E_NOTIMPL;
  }
  STDMETHOD(GetPriority)(LONG* priority) override { return E_NOTIMPL; }
  STDMETHOD(OnLowResource)(DWORD reserved) override { return E_NOTIMPL; }
  STDMETHOD(OnProgress)(ULONG progress, ULONG maximum, ULONG status, LPCWSTR text) override {
    // The service names each place it is sent on to.
    if (status == BINDSTATUS_REDIRECTING && text) finalUrl_ = text;
    // Once abort_ is set, this returns kResultAbort, which tells the service to stop the transfer;
    // otherwise, for example, progress 512 of maximum 2048 reports 0.25.
    return download_internal::BindProgress(abort_, callback_, progress, maximum);
  }
  STDMETHOD(OnStopBinding)(HRESULT result, LPCWSTR error) override { return E_NOTIMPL; }
  STDMETHOD(GetBindInfo)(DWORD* flags, BINDINFO* info) override {
    // Asks for UTF-8 as the code page of the bind, in line with SourceUrl's escaping of UTF-8
    // bytes.
    if (info) info->dwCodePage = CP_UTF8;
    return E_NOTIMPL;
  }
  STDMETHOD(OnDataAvailable)(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) override {
    return E_NOTIMPL;
  }
  STDMETHOD(OnObjectAvailable)(REFIID riid, IUnknown* object) override { return E_NOTIMPL; }
  // The extended interface's bind-info query, never asked for.
  virtual HRESULT STDMETHODCALLTYPE GetBindInfoEx(DWORD* flags, BINDINFO* info, DWORD* bindf2,
                                                  DWORD* reserved) {
    return E_NOTIMPL;
  }

  DownloadCallback callback_;
  // Atomic because AbortBinding sets it from the owner's thread while the service thread reads it
  // in OnProgress.
  std::atomic<bool> abort_{false};
  IBinding* binding_ = nullptr;
  // Reset to the source URL by each DownloadToFile and overwritten by each redirect notice, so it
  // names the last place reached.
  std::wstring finalUrl_;
};

namespace download_internal {

// These two form the unique_ptr deleter pair, since the type is complete only in this file.
CWinDownloader::CBindCallback* NewBindCallback() { return new CWinDownloader::CBindCallback(); }
void DeleteBindCallback(CWinDownloader::CBindCallback* bind) { delete bind; }
// Set by Start before the worker resumes, so the service thread only reads it afterwards.
void SetBindTarget(CWinDownloader::CBindCallback* bind, const DownloadCallback& callback) {
  bind->callback_ = callback;
}
void AbortBinding(CWinDownloader::CBindCallback* bind) { bind->abort_ = true; }
std::wstring FinalUrl(CWinDownloader::CBindCallback* bind) { return bind->finalUrl_; }
void InitializeThreadCom() { CoInitialize(nullptr); }
void UninitializeThreadCom() { CoUninitialize(); }

int32_t DownloadToFile(const std::wstring& source_url, const std::wstring& path,
                       CWinDownloader::CBindCallback* bind) {
  bind->finalUrl_ = source_url;
  // Blocks the worker until the transfer ends, calling OnProgress meanwhile; the HRESULT is
  // returned for comparison with the kResult constants.
  return static_cast<int32_t>(URLDownloadToFileW(nullptr, source_url.c_str(), path.c_str(), 0, bind));
}

}  // namespace download_internal
