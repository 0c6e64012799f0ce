#include "platform/wmi.h"

#include <windows.h>
#include <wbemidl.h>

#include <fmt/format.h>

#include <mutex>

#include "core/win32.h"

namespace wf::platform::wmi {
namespace {

// An owned COM interface pointer.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

// An owned BSTR.
class Bstr {
 public:
  explicit Bstr(std::string_view utf8) : b_(::SysAllocString(core::Widen(utf8).c_str())) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(b_); }
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

class Variant {
 public:
  Variant() { ::VariantInit(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { ::VariantClear(&v_); }
  VARIANT* get() { return &v_; }

 private:
  VARIANT v_;
};

Error HrError(std::string_view call, HRESULT hr) {
  return Error(std::string(call) + ": " + HResultText(hr));
}

// COM for the calling thread, left when the thread ends. A thread that is
// already in a single-threaded apartment (RPC_E_CHANGED_MODE) keeps it:
// the locator works there too.
class ThreadCom {
 public:
  ThreadCom() : hr_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ThreadCom(const ThreadCom&) = delete;
  ThreadCom& operator=(const ThreadCom&) = delete;
  ~ThreadCom() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  HRESULT result() const { return hr_; }

 private:
  const HRESULT hr_;
};

Status EnsureCom() {
  thread_local ThreadCom com;
  if (FAILED(com.result()) && com.result() != RPC_E_CHANGED_MODE) {
    return HrError("CoInitializeEx", com.result());
  }
  // Process-wide defaults that let WMI impersonate us. Its result is not
  // looked at: RPC_E_TOO_LATE means someone set them already, and a real
  // refusal shows up as an access error of the query itself.
  static std::once_flag security;
  std::call_once(security, [] {
    ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  });
  return OkStatus();
}

Value FromVariant(VARIANT* v) {
  switch (v->vt) {
    case VT_BSTR:
      return core::Narrow(v->bstrVal != nullptr ? std::wstring_view(v->bstrVal, ::SysStringLen(v->bstrVal))
                                                : std::wstring_view());
    case VT_BOOL:
      return v->boolVal != VARIANT_FALSE;
    case VT_I1:
      return static_cast<int64_t>(v->cVal);
    case VT_UI1:
      return static_cast<int64_t>(v->bVal);
    case VT_I2:
      return static_cast<int64_t>(v->iVal);
    case VT_UI2:
      return static_cast<int64_t>(v->uiVal);
    case VT_I4:
    case VT_INT:
      return static_cast<int64_t>(v->lVal);
    case VT_UI4:
    case VT_UINT:
      return static_cast<int64_t>(v->ulVal);
    case VT_I8:
      return static_cast<int64_t>(v->llVal);
    case VT_UI8:
      return static_cast<int64_t>(v->ullVal);
    case VT_R4:
      return static_cast<double>(v->fltVal);
    case VT_R8:
      return v->dblVal;
    default:  // VT_NULL, VT_EMPTY, arrays, objects: not read by the service
      return Value();
  }
}

// The message table of a module, for codes the system table lacks (WMI's
// own 0x8004xxxx codes live in wmiutils.dll).
std::string MessageText(HMODULE module, DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  DWORD n = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    std::wstring_view w(buf, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' ||
                          w.back() == L'.')) {
      w.remove_suffix(1);
    }
    text = core::Narrow(w);
  }
  if (buf != nullptr) ::LocalFree(buf);
  return text;
}

}  // namespace

std::string HResultText(long hr) {
  const DWORD code = static_cast<DWORD>(hr);
  std::string text = MessageText(nullptr, code);
  if (text.empty()) {
    HMODULE wmiutils = ::LoadLibraryExW(
        L"wmiutils.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (wmiutils != nullptr) {
      text = MessageText(wmiutils, code);
      ::FreeLibrary(wmiutils);
    }
  }
  if (text.empty()) return fmt::format("HRESULT 0x{:08X}", code);
  return fmt::format("{} (0x{:08X})", text, code);
}

namespace {

Result<std::vector<Row>> ComQuery(std::string_view wql, const std::vector<std::string>& properties) {
  if (Status s = EnsureCom(); !s.ok()) return s.error();
  ComPtr<IWbemLocator> locator;
  HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWbemLocator, reinterpret_cast<void**>(locator.out()));
  if (FAILED(hr)) return HrError("CoCreateInstance(WbemLocator)", hr);

  ComPtr<IWbemServices> services;
  Bstr ns("ROOT\\CIMV2");
  hr = locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                              services.out());
  if (FAILED(hr)) return HrError("ConnectServer", hr);
  // The calls through a remote proxy must let WMI impersonate us. An
  // in-process provider has no proxy to set (E_NOINTERFACE), and a real
  // refusal shows up as the query's own error, so the result is not used.
  ::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                      RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

  ComPtr<IEnumWbemClassObject> rows;
  Bstr language("WQL");
  Bstr query(wql);
  hr = services->ExecQuery(language.get(), query.get(),
                           WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                           rows.out());
  if (FAILED(hr)) return HrError("ExecQuery", hr);

  std::vector<std::wstring> names;
  names.reserve(properties.size());
  for (const std::string& p : properties) names.push_back(core::Widen(p));
  std::vector<Row> out;
  for (;;) {
    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    constexpr long kNextTimeoutMs = 60'000;
    hr = rows->Next(kNextTimeoutMs, 1, object.out(), &returned);
    if (hr == static_cast<HRESULT>(WBEM_S_TIMEDOUT)) {
      return Error("IEnumWbemClassObject::Next: timed out");
    }
    if (FAILED(hr)) return HrError("IEnumWbemClassObject::Next", hr);
    if (returned == 0) break;  // WBEM_S_FALSE: no more rows
    Row row;
    for (size_t i = 0; i < names.size(); ++i) {
      Variant v;
      // A property the class lacks, or one the provider fails to give, is
      // kept as unreadable: whether that fails the answer is the caller's
      // decision, never a silent 0 or "".
      HRESULT got = object->Get(names[i].c_str(), 0, v.get(), nullptr, nullptr);
      if (SUCCEEDED(got)) {
        row.Set(properties[i], FromVariant(v.get()));
      } else {
        row.SetUnreadable(properties[i], "IWbemClassObject::Get: " + HResultText(got));
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

class ComClient : public Client {
 public:
  Result<std::vector<Row>> Query(std::string_view wql,
                                 const std::vector<std::string>& properties) override {
    return ComQuery(wql, properties);
  }
};

}  // namespace

Client& SystemClient() {
  static ComClient* client = new ComClient();  // never destroyed: used until exit
  return *client;
}

}  // namespace wf::platform::wmi
