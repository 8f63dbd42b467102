// One move-only RAII wrapper for every Windows handle kind.
//
// Traits give the raw type, its invalid value and its close call. Closing
// keeps the thread's last-error value, so cleanup on an error path never
// overwrites the code that is about to be reported.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <winsvc.h>

#include <utility>

namespace Veltrane::Core {

template <typename Traits>
class UniqueResource {
public:
    using pointer = typename Traits::Type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(pointer value) noexcept : value_(value) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueResource() { reset(); }

    pointer get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }
    pointer release() noexcept { return std::exchange(value_, Traits::Invalid()); }
    void reset(pointer value = Traits::Invalid()) noexcept {
        pointer old = std::exchange(value_, value);
        if (old != Traits::Invalid()) {
            const DWORD lastError = ::GetLastError();
            Traits::Close(old);
            ::SetLastError(lastError);
        }
    }
    // Frees the held value and hands out its address to an out-parameter API.
    pointer* put() noexcept {
        reset();
        return &value_;
    }

private:
    pointer value_ = Traits::Invalid();
};

namespace Handles {
struct Kernel {
    using Type = HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::CloseHandle(h); }
};
struct File {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) noexcept { ::CloseHandle(h); }
};
struct Find {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) noexcept { ::FindClose(h); }
};
struct RegKey {
    using Type = HKEY;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::RegCloseKey(h); }
};
struct Module {
    using Type = HMODULE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::FreeLibrary(h); }
};
struct LocalMem {
    using Type = HLOCAL;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::LocalFree(h); }
};
struct Service {
    using Type = SC_HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::CloseServiceHandle(h); }
};
struct CoTaskMem {
    using Type = void*;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type p) noexcept { ::CoTaskMemFree(p); }
};
template <typename T>
struct Com {
    using Type = T*;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type p) noexcept { p->Release(); }
};
}  // namespace Handles

using UniqueHandle = UniqueResource<Handles::Kernel>;       // null is invalid
using UniqueFileHandle = UniqueResource<Handles::File>;     // INVALID_HANDLE_VALUE is invalid
using UniqueFindHandle = UniqueResource<Handles::Find>;
using UniqueRegKey = UniqueResource<Handles::RegKey>;
using UniqueModule = UniqueResource<Handles::Module>;
using UniqueLocalMem = UniqueResource<Handles::LocalMem>;
using UniqueCoTaskMem = UniqueResource<Handles::CoTaskMem>;
using UniqueServiceHandle = UniqueResource<Handles::Service>;  // the service manager and its services
template <typename T>
using ComPtr = UniqueResource<Handles::Com<T>>;

}  // namespace Veltrane::Core
