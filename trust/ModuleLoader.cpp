#include "trust/ModuleLoader.h"

#include <shlwapi.h>

#include "config/SelfProtect.h"
#include "trust/EmbeddedSignature.h"
#include "trust/TrustSeam.h"

namespace {

constexpr DWORD kPathChars = 260;

// One process-wide directory, read at most once.
struct CachedDirectory {
    std::wstring path;
    bool read = false;
};

// Built at first use; the runtime destroys them at unload in the reverse
// order of their creation.
CachedDirectory& CachedSystemDir() {
    static CachedDirectory cache;
    return cache;
}

CachedDirectory& CachedWindowsDir() {
    static CachedDirectory cache;
    return cache;
}

std::wstring ReadOnce(CachedDirectory& cache, UINT(WINAPI* read)(LPWSTR, UINT)) {
    if (!cache.read) {
        wchar_t buffer[kPathChars] = {};
        UINT length = read(buffer, kPathChars);
        if (length != 0 && length < kPathChars) cache.path.assign(buffer, length);
        cache.read = true;
    }
    return cache.path;
}

// A drive letter and a colon: the first ':' stands at index 1.
bool IsAbsoluteName(const std::wstring& name) { return name.find(L':') == 1; }

// The candidate survives only when the file exists.
bool Exists(std::wstring& candidate) {
    if (!candidate.empty() && !PathFileExistsW(candidate.c_str())) candidate.clear();
    return !candidate.empty();
}

std::wstring ExecutableDirectory() {
    wchar_t buffer[kPathChars] = {};
    GetModuleFileNameW(nullptr, buffer, kPathChars);
    std::wstring path = buffer;
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring JoinedTo(const std::wstring& dir, const std::wstring& name) {
    return dir.empty() ? std::wstring() : dir + L"\\" + name;
}

}  // namespace

const ModuleLoaderFn SystemLibraryLoader = &LoadModuleLibrary;

HMODULE LoadModuleLibrary(const std::wstring& name, BOOL systemModule) {
    BOOL verify = IsSelfProtectEnabled();
    return LoadVerifiedLibrary(name, systemModule, verify);
}

HMODULE LoadSystemLibrary(const std::wstring& name) { return SystemLibraryLoader(name, TRUE); }

HMODULE LoadVerifiedLibrary(const std::wstring& name, BOOL systemModule, BOOL verify) {
    std::wstring path;
    if (!ResolveModulePath(path, name, systemModule)) return nullptr;
    if (verify && !systemModule && !VerifyEmbeddedFileSignature(path.c_str())) return nullptr;
    return LoadLibraryW(path.c_str());
}

BOOL ResolveModulePath(std::wstring& path, const std::wstring& name, BOOL systemModule) {
    if (name.empty()) return FALSE;
    std::wstring candidate;
    if (IsAbsoluteName(name)) candidate = name;
    if (!Exists(candidate) && !systemModule) {
        std::wstring dir = ExecutableDirectory();
        if (!dir.empty()) candidate = dir + name;
    }
    if (!Exists(candidate) && systemModule) candidate = JoinedTo(GetSystemDir(), name);
    if (!Exists(candidate) && systemModule) candidate = JoinedTo(GetWindowsDir(), name);
    if (!Exists(candidate)) return FALSE;
    path = candidate;
    return TRUE;
}

std::wstring GetSystemDir() { return ReadOnce(CachedSystemDir(), GetTrustSeam().getSystemDirectory); }
std::wstring GetWindowsDir() { return ReadOnce(CachedWindowsDir(), GetTrustSeam().getWindowsDirectory); }
