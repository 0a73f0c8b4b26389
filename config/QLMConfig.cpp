#include "config/QLMConfig.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "config/ConfigStoreFile.h"
#include "config/Rc4.h"
#include "config/StringFormat.h"

#ifndef WEXO_CONFIG_STORE_KEY
#error "WEXO_CONFIG_STORE_KEY comes from cmake/WexoConfigStoreKey.cmake"
#endif

namespace QLMConfig {

namespace {

constexpr char kStoreKeyText[] = WEXO_CONFIG_STORE_KEY;
static_assert(sizeof kStoreKeyText == kConfigStoreKeyLength + 1,
              "the store key is a GUID with braces, 38 characters");

// Expanded directories hold at most 258 characters, so that a "\" fits.
constexpr DWORD kExpandedUnits = 259;

wchar_t g_defaultConfigDir[kStorePathUnits];

// Environment variables of `text` expanded into `out` (259 units); false,
// with `out` empty, when the expansion fails or does not fit.
bool ExpandInto(const wchar_t* text, wchar_t* out) {
    const DWORD needed = ExpandEnvironmentStringsW(text, out, kExpandedUnits);
    if (needed == 0 || needed > kExpandedUnits) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

// Room is there: the text has at most 258 characters.
void AppendBackslash(wchar_t* directory) {
    const size_t length = wcslen(directory);
    if (length > 0 && directory[length - 1] == L'\\') return;
    directory[length] = L'\\';
    directory[length + 1] = L'\0';
}

// The store directory for Init, ending in "\"; false when it did not fit.
bool ResolveDirectory(const wchar_t* argument, wchar_t* directory) {
    if (!argument) {
        wcscpy(directory, DefaultConfigDir());
        return directory[0] != L'\0';
    }
    if (!ExpandInto(argument, directory)) return false;
    AppendBackslash(directory);
    return true;
}

bool PathExists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Each parent from the top down, then the directory itself.
void CreateWithParents(wchar_t* path) {
    for (wchar_t* p = path + 1; *p; ++p) {
        if (*p != L'\\' || p[-1] == L':' || p[-1] == L'\\') continue;
        *p = L'\0';
        CreateDirectoryW(path, nullptr);
        *p = L'\\';
    }
    CreateDirectoryW(path, nullptr);
}

// Holds the store mutex for one store access; a mutex abandoned by a
// process that ended is owned all the same. No mutex: no lock.
class StoreLock {
public:
    explicit StoreLock(HANDLE mutex) : mutex_(mutex) {
        if (!mutex_) return;
        const DWORD wait = WaitForSingleObject(mutex_, INFINITE);
        owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~StoreLock() {
        if (owned_) ReleaseMutex(mutex_);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    HANDLE mutex_;
    bool owned_ = false;
};

// A SID from the NT authority, freed when it goes.
class NtSid {
public:
    NtSid(DWORD rid0, DWORD rid1, BYTE count) {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        if (!AllocateAndInitializeSid(&nt, count, rid0, rid1, 0, 0, 0, 0, 0, 0, &sid_)) sid_ = nullptr;
    }
    ~NtSid() {
        if (sid_) FreeSid(sid_);
    }
    NtSid(const NtSid&) = delete;
    NtSid& operator=(const NtSid&) = delete;
    PSID Get() const { return sid_; }

private:
    PSID sid_ = nullptr;
};

struct SharedSecurity {
    SECURITY_DESCRIPTOR descriptor;
    alignas(DWORD) BYTE acl[256];
    SECURITY_ATTRIBUTES attributes;
};

SharedSecurity g_sharedSecurity;

bool BuildSharedSecurity(SharedSecurity& shared) {
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return false;

    const NtSid system(SECURITY_LOCAL_SYSTEM_RID, 0, 1);
    const NtSid administrators(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2);
    const NtSid users(SECURITY_AUTHENTICATED_USER_RID, 0, 1);
    if (!system.Get() || !administrators.Get() || !users.Get()) return false;

    ACL* acl = reinterpret_cast<ACL*>(shared.acl);
    const bool built =
        InitializeAcl(acl, sizeof shared.acl, ACL_REVISION) &&
        AddAccessAllowedAce(acl, ACL_REVISION, MUTEX_ALL_ACCESS, system.Get()) &&
        AddAccessAllowedAce(acl, ACL_REVISION, MUTEX_ALL_ACCESS, administrators.Get()) &&
        AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE | MUTEX_MODIFY_STATE, users.Get()) &&
        InitializeSecurityDescriptor(&shared.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&shared.descriptor, TRUE, acl, FALSE);
    if (!built) return false;
    shared.attributes.nLength = sizeof shared.attributes;
    shared.attributes.lpSecurityDescriptor = &shared.descriptor;
    shared.attributes.bInheritHandle = FALSE;
    return true;
}

}  // namespace

const uint8_t* const ConfigStoreKey = reinterpret_cast<const uint8_t*>(kStoreKeyText);

void SetDefaultConfigDir(const wchar_t* text) {
    if (ExpandInto(text, g_defaultConfigDir)) AppendBackslash(g_defaultConfigDir);
}

const wchar_t* DefaultConfigDir() { return g_defaultConfigDir; }

void EnsureDirectoryExists(const wchar_t* path) {
    wchar_t full[kStorePathUnits];
    const size_t length = wcslen(path);
    if (wcsstr(path, L":\\")) {
        if (length >= kStorePathUnits) return;
        wcscpy(full, path);
    } else {
        DWORD current = GetCurrentDirectoryW(kStorePathUnits, full);
        if (current == 0 || current >= kStorePathUnits) return;
        if (full[current - 1] != L'\\') full[current++] = L'\\';
        // Never a shortened path: that would create some other directory.
        if (current + length >= kStorePathUnits) return;
        wcscpy(full + current, path);
    }
    if (!PathExists(full)) CreateWithParents(full);
}

BOOL IsDirectory(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

SECURITY_ATTRIBUTES* GetSharedSecurityAttributes() {
    static const bool built = BuildSharedSecurity(g_sharedSecurity);  // once, thread-safe
    return built ? &g_sharedSecurity.attributes : nullptr;
}

long IntrusiveAddRef(CQLMConfig* config) { return InterlockedIncrement(&config->refCount); }

long IntrusiveRelease(CQLMConfig* config) {
    const long left = InterlockedDecrement(&config->refCount);
    if (left == 0) delete config;
    return left;
}

ConfigPtr::ConfigPtr(CQLMConfig* config, bool addRef) : config_(config) {
    if (config_ && addRef) IntrusiveAddRef(config_);
}

ConfigPtr::ConfigPtr(const ConfigPtr& other) : ConfigPtr(other.config_, true) {}

ConfigPtr& ConfigPtr::operator=(ConfigPtr other) {
    Swap(other);
    return *this;
}

ConfigPtr::~ConfigPtr() {
    if (config_) IntrusiveRelease(config_);
}

void ConfigPtr::Swap(ConfigPtr& other) { std::swap(config_, other.config_); }

void ConfigPtr::Reset(CQLMConfig* config) {
    ConfigPtr fresh(config, true);
    Swap(fresh);
}

RpcPtr::~RpcPtr() {
    if (rpc_) rpc_->Release();
}

RpcPtr& RpcPtr::operator=(IRpc* rpc) {
    if (rpc) rpc->AddRef();
    std::swap(rpc_, rpc);
    if (rpc) rpc->Release();
    return *this;
}

CQLMConfig::CQLMConfig()
    : scrambleKey(ConfigStoreKey), scrambleKeyLength(kConfigStoreKeyLength) {
    static const bool filled = (SetDefaultConfigDir(kDefaultConfigDirText), true);  // once
    (void)filled;
}

CQLMConfig::~CQLMConfig() {
    if (rpc) rpc->Close();
    rpc = nullptr;
}

BOOL CQLMConfig::Init(int id, const wchar_t* storeDirectory, BOOL remoteFlag) {
    remote = remoteFlag;
    configId = id;
    wchar_t directory[kStorePathUnits];
    if (ResolveDirectory(storeDirectory, directory)) {
        if (!IsDirectory(directory)) EnsureDirectoryExists(directory);
        BuildStorePath(directory, id);
    } else {
        storePath[0] = L'\0';
    }

    HANDLE mutex = CreateMutexW(GetSharedSecurityAttributes(), FALSE, kStoreMutexName);
    if (!mutex) {
        if (GetLastError() != ERROR_ACCESS_DENIED) return FALSE;
        // Without all access to it, a waiter needs these two rights only;
        // with none, the store goes unlocked.
        mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kStoreMutexName);
    }
    storeMutex.Reset(mutex);
    initialized = TRUE;
    return TRUE;
}

void CQLMConfig::BuildStorePath(const wchar_t* directory, int id) {
    wchar_t name[kStorePathUnits];
    QLMStringUtils::FormatStringW(name, kStorePathUnits, L"{d}", QLMStringUtils::IntArg(id));
    storePath[0] = L'\0';
    if (wcslen(directory) + wcslen(name) + 4 >= kStorePathUnits) return;
    wcscpy(storePath, directory);
    wcscat(storePath, name);
    wcscat(storePath, L".dat");
}

BOOL CQLMConfig::Set(const wchar_t* key, const void* value, int length) {
    std::unique_ptr<uint8_t[]> copy;
    if (value && length != 0) {
        if (length < 0) return FALSE;  // no copy of that length can be made
        copy.reset(new (std::nothrow) uint8_t[length]);
        if (!copy) return FALSE;
        std::memcpy(copy.get(), value, length);
    } else {
        length = 0;
    }

    HRESULT hr;
    {
        StoreLock lock(storeMutex.Get());
        if (!initialized) {
            hr = E_FAIL;
        } else if (copy && !EncryptValue(copy.get(), length)) {
            hr = E_FAIL;
        } else {
            ULONG written = 0;
            hr = WriteValueLocked(key, copy.get(), length, &written);
        }
    }
    return SUCCEEDED(hr);
}

BOOL CQLMConfig::Get(const wchar_t* key, void* buffer, UINT capacity, UINT* lengthOut) {
    ULONG lengthRead = 0;
    if (lengthOut) *lengthOut = 0;

    HRESULT hr;
    {
        StoreLock lock(storeMutex.Get());
        if (!initialized) {
            hr = E_FAIL;
        } else {
            hr = ReadValueLocked(key, buffer, capacity, &lengthRead);
            // Fails when nothing was read; that is no error.
            if (SUCCEEDED(hr)) DecryptValue(buffer, static_cast<int>(lengthRead));
        }
    }
    if (lengthOut) *lengthOut = lengthRead;

    const bool sizeQuery = (!buffer || capacity == 0) && lengthOut;
    return sizeQuery ? hr == TYPE_E_BUFFERTOOSMALL : SUCCEEDED(hr);
}

long CQLMConfig::AddRef() { return IntrusiveAddRef(this); }

long CQLMConfig::Release() { return IntrusiveRelease(this); }

long CQLMConfig::Init(void*) { return 0; }

long CQLMConfig::Uninit(void*) { return 0; }

HRESULT CQLMConfig::WriteValueLocked(const wchar_t* key, const void* bytes, int length,
                                     ULONG* written) {
    if (storePath[0] == L'\0') return E_FAIL;
    return StorageWriteValue(storePath, kStoreStoragePath, key, bytes, static_cast<ULONG>(length),
                             written);
}

HRESULT CQLMConfig::ReadValueLocked(const wchar_t* key, void* buffer, UINT capacity, ULONG* read) {
    if (storePath[0] == L'\0') return E_FAIL;
    return StorageReadValue(storePath, kStoreStoragePath, key, buffer, capacity, read);
}

BOOL CQLMConfig::EncryptValue(void* buffer, int length) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    return Rc4Encrypt(scrambleKey, scrambleKeyLength, bytes, length, bytes, length) == 0;
}

BOOL CQLMConfig::DecryptValue(void* buffer, int length) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    return Rc4Decrypt(scrambleKey, scrambleKeyLength, bytes, length, bytes, length) == 0;
}

}  // namespace QLMConfig
