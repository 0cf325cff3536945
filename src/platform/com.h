#pragma once

// The few component conventions the hosted controls keep: result codes,
// the read-only stream a control loads a movie through, and the control
// object a window hosts (what an ActiveX control is to its site).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

using HRESULT = int32_t;
using ULONG = uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// A sequential stream in the slot order of the platform's stream interface.
class IStream {
public:
    virtual ~IStream() = default;
    virtual HRESULT QueryInterface(const char* iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
    virtual HRESULT Seek(int64_t move, DWORD origin, uint64_t* position) = 0;
    virtual HRESULT SetSize(uint64_t size) = 0;
    virtual HRESULT CopyTo(IStream* target, uint64_t count, uint64_t* read, uint64_t* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(uint64_t offset, uint64_t count, DWORD type) = 0;
    virtual HRESULT UnlockRegion(uint64_t offset, uint64_t count, DWORD type) = 0;
    virtual HRESULT Stat(void* stat, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** clone) = 0;
};

// Loading a control's state from a stream.
class IPersistStreamInit {
public:
    static constexpr const char* kIid = "IPersistStreamInit";
    virtual ~IPersistStreamInit() = default;
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
};

class Window;

// A control object hosted in a window. The window hands it every message
// its own handlers leave to the default processing; the control raises its
// events on the window, which passes them to its parent.
class Control {
public:
    virtual ~Control() = default;
    // The interface named by iid, or null when the control has none.
    virtual void* QueryInterface(const char* iid) = 0;
    template <class T>
    T* Query() {
        return static_cast<T*>(QueryInterface(T::kIid));
    }
    // The site window exists (after WM_CREATE) / is being destroyed.
    virtual void Attach(Window& site) { site_ = &site; }
    virtual void Detach() { site_ = nullptr; }
    // A message of the site window's default processing; true when handled.
    virtual bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;

protected:
    Window* site_ = nullptr;
};

using ControlFactory = std::function<std::unique_ptr<Control>()>;
// Makes a control of a class the platform knows, or null.
std::unique_ptr<Control> CreateControlObject(const std::wstring& clsid);
// Adds or replaces a control class.
void RegisterControlClass(const std::wstring& clsid, ControlFactory factory);

} // namespace platform
