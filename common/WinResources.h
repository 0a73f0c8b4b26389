// Move-only owners of Windows resources. Each type knows its own invalid value
// and its close call; closing keeps GetLastError as it was, because callers
// read the error code of the call before the close.
#pragma once

#include <windows.h>

#include <utility>

namespace wexo {

template <typename Traits>
class ScopedResource {
public:
    using Type = typename Traits::Type;

    ScopedResource() : value_(Traits::Invalid()) {}
    explicit ScopedResource(Type value) : value_(value) {}
    ~ScopedResource() { Close(); }

    ScopedResource(ScopedResource&& other) noexcept : value_(other.Release()) {}
    ScopedResource& operator=(ScopedResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ScopedResource(const ScopedResource&) = delete;
    ScopedResource& operator=(const ScopedResource&) = delete;

    bool IsValid() const { return value_ != Traits::Invalid(); }
    explicit operator bool() const { return IsValid(); }
    Type Get() const { return value_; }

    // For out-parameters of Windows calls: closes what is held first.
    Type* Receive() {
        Close();
        return &value_;
    }

    void Reset(Type value = Traits::Invalid()) {
        Close();
        value_ = value;
    }

    // Lets go of the resource without closing it.
    Type Release() {
        Type value = value_;
        value_ = Traits::Invalid();
        return value;
    }

    void Close() {
        if (!IsValid()) return;
        DWORD error = GetLastError();
        Traits::Close(value_);
        SetLastError(error);
        value_ = Traits::Invalid();
    }

private:
    Type value_;
};

// Process, thread, token, mutex, mapping: empty at NULL.
struct KernelHandleTraits {
    using Type = HANDLE;
    static Type Invalid() { return nullptr; }
    static void Close(Type h) { CloseHandle(h); }
};
using ScopedHandle = ScopedResource<KernelHandleTraits>;

// Files and Toolhelp snapshots: empty at INVALID_HANDLE_VALUE.
struct FileHandleTraits {
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) { CloseHandle(h); }
};
using ScopedFileHandle = ScopedResource<FileHandleTraits>;
using ScopedSnapshot = ScopedResource<FileHandleTraits>;

struct FindHandleTraits {
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) { FindClose(h); }
};
using ScopedFindHandle = ScopedResource<FindHandleTraits>;

struct RegKeyTraits {
    using Type = HKEY;
    static Type Invalid() { return nullptr; }
    static void Close(Type k) { RegCloseKey(k); }
};
using ScopedRegKey = ScopedResource<RegKeyTraits>;

// A loaded module. Release() lets go without freeing, for a library that
// stays loaded for the life of the process.
struct ModuleTraits {
    using Type = HMODULE;
    static Type Invalid() { return nullptr; }
    static void Close(Type m) { FreeLibrary(m); }
};
using ScopedModule = ScopedResource<ModuleTraits>;

// A view of a file mapped with MapViewOfFile.
struct MappedViewTraits {
    using Type = const void*;
    static Type Invalid() { return nullptr; }
    static void Close(Type v) { UnmapViewOfFile(v); }
};
using ScopedMappedView = ScopedResource<MappedViewTraits>;

// A COM interface pointer: Release() of the object on close.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* p) : p_(p) {}
    ~ComPtr() { Reset(); }
    ComPtr(ComPtr&& o) noexcept : p_(o.Detach()) {}
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            Reset();
            p_ = o.Detach();
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** Receive() {
        Reset();
        return &p_;
    }
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void Reset() {
        if (!p_) return;
        DWORD error = GetLastError();
        p_->Release();
        SetLastError(error);
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// Binds an export to a typed function pointer; null when it is missing.
template <typename Fn>
Fn GetProcAs(HMODULE module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace wexo
