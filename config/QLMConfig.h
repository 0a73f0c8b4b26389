// The configuration object: the values of one configuration id, one value
// per key, kept RC4-scrambled in that id's store file (<dir>\<id>.dat, a
// compound file) under a machine-wide mutex that every process of the suite
// shares. Values go in and come out as raw bytes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/QLMUnknown.h"
#include "common/WinResources.h"

struct IRpcHandler;

namespace QLMConfig {

struct IQLMConfig;

// The remote-call object of the suite's remote-call library. Slot order:
// AddRef, Release, two operations not used here, Call, Close.
struct IRpc {
    virtual long AddRef() = 0;
    virtual long Release() = 0;
    virtual long Unused1() = 0;
    virtual long Unused2() = 0;
    virtual long Call(int service, int method, const void* request, int length,
                      ::IRpcHandler* handler, int context, int timeoutMs) = 0;
    virtual long Close() = 0;

protected:
    ~IRpc() = default;
};

// The observer handed to Request; told once at the end of every response.
struct IConfigObserver {
    virtual long OnConfigResponse(IQLMConfig* config) = 0;

protected:
    ~IConfigObserver() = default;
};

}  // namespace QLMConfig

// The callback face that the configuration object hands to the remote-call
// object: IQLMUnknown plus the response operation.
struct IRpcHandler : IQLMUnknown {
    virtual long OnRpcResponse(int word1, int word2, const void* response, int length,
                               int context, int status) = 0;

protected:
    ~IRpcHandler() = default;
};

namespace QLMConfig {

// Slot order: Init, Set, Get, Request. No virtual destructor: the objects go
// away through their reference count.
struct IQLMConfig {
    virtual BOOL Init(int configId, const wchar_t* storeDirectory, BOOL remote) = 0;
    virtual BOOL Set(const wchar_t* key, const void* value, int length) = 0;
    virtual BOOL Get(const wchar_t* key, void* buffer, UINT capacity, UINT* lengthOut) = 0;
    virtual BOOL Request(IConfigObserver* observer) = 0;

protected:
    ~IQLMConfig() = default;
};

}  // namespace QLMConfig

// The reference count of an intrusively counted object, changed only
// atomically; no virtual operations of its own.
template <typename T>
struct EnableIntrusive {
    volatile LONG refCount = 0;
};

namespace QLMConfig {

class CQLMConfig;

// Add one reference / drop one; the last one deletes the object. Both return
// the count afterwards.
long IntrusiveAddRef(CQLMConfig* config);
long IntrusiveRelease(CQLMConfig* config);

// Holds one reference to a configuration object (or nothing).
class ConfigPtr {
public:
    ConfigPtr() = default;
    ConfigPtr(CQLMConfig* config, bool addRef);
    ConfigPtr(const ConfigPtr& other);
    ConfigPtr& operator=(ConfigPtr other);
    ~ConfigPtr();

    void Swap(ConfigPtr& other);
    // Takes the first reference of a new object; releases what was held.
    void Reset(CQLMConfig* config);
    CQLMConfig* Get() const { return config_; }
    CQLMConfig* operator->() const { return config_; }
    explicit operator bool() const { return config_ != nullptr; }

private:
    CQLMConfig* config_ = nullptr;
};

// Holds one reference to a remote-call object, which counts its own.
class RpcPtr {
public:
    RpcPtr() = default;
    RpcPtr(const RpcPtr&) = delete;
    RpcPtr& operator=(const RpcPtr&) = delete;
    ~RpcPtr();

    // AddRef of the new object first, then Release of the one held before.
    RpcPtr& operator=(IRpc* rpc);
    IRpc* Get() const { return rpc_; }
    IRpc* operator->() const { return rpc_; }
    explicit operator bool() const { return rpc_ != nullptr; }

private:
    IRpc* rpc_ = nullptr;
};

constexpr int kStorePathUnits = 260;
// The store file's storages, from the root.
constexpr const wchar_t* kStoreStoragePath = L"QLM\\ComCfg";
constexpr const wchar_t* kStoreMutexName = L"Global\\{74B41C93-AC9A-4a9e-85E0-27A02EA509FA}";
constexpr const wchar_t* kDefaultConfigDirText =
    L"%ALLUSERSPROFILE%\\Application Data\\Talvo\\Orvane\\Config\\";

// The scrambling key (the build setting WEXO_CONFIG_STORE_KEY), 38 bytes
// without a terminator as the RC4 key.
extern const uint8_t* const ConfigStoreKey;
constexpr int kConfigStoreKeyLength = 38;

class CQLMConfig : public IQLMConfig, public IRpcHandler, public EnableIntrusive<CQLMConfig> {
public:
    CQLMConfig();
    CQLMConfig(const CQLMConfig&) = delete;
    CQLMConfig& operator=(const CQLMConfig&) = delete;

    // FALSE only when the store mutex cannot be had for a reason other than
    // ERROR_ACCESS_DENIED (then the object stays uninitialised). A directory
    // or store path that does not fit leaves the object initialised but
    // without a store path: every Set and Get then fails.
    BOOL Init(int configId, const wchar_t* storeDirectory, BOOL remote) override;
    // Stores the bytes (none, or length 0: an empty value) under the key.
    // The caller's bytes are never changed.
    BOOL Set(const wchar_t* key, const void* value, int length) override;
    // Reads the key's value into the buffer; with no buffer or capacity 0
    // and a length out, a size query that is TRUE only for a value longer
    // than the capacity. lengthOut: always assigned (0 on failure, else the
    // stored length, also when it did not fit).
    BOOL Get(const wchar_t* key, void* buffer, UINT capacity, UINT* lengthOut) override;
    // Asks the configuration service for this id's values and keeps the
    // observer for the responses, replacing the one before. A remote object
    // loads the remote-call library first, until it has an object; without
    // an object (or without the remote flag) nothing is sent. FALSE only
    // when the library or its export "CreateRpc" is not available: one line
    // on standard output, the observer stays as it was and nothing is sent.
    BOOL Request(IConfigObserver* observer) override;
    // Closes the remote-call object, if one is held, before dropping it; the
    // remote-call library stays loaded.
    virtual ~CQLMConfig();

    long AddRef() override;
    long Release() override;
    long Init(void* unused) override;
    long Uninit(void* unused) override;
    // A response of the configuration service. Status 0 and context 0: the
    // first result set is stored when it answers this id; context 1: every
    // set goes to the store file of its own id in the default directory.
    // "RptCtl" of id 805 is merged into the stored rules. Anything else
    // stores nothing. Then the observer is told; its result is returned (0
    // with no observer). The two words are not read.
    long OnRpcResponse(int word1, int word2, const void* response, int length, int context,
                       int status) override;

    const wchar_t* StorePath() const { return storePath; }

private:
    HRESULT WriteValueLocked(const wchar_t* key, const void* bytes, int length, ULONG* written);
    HRESULT ReadValueLocked(const wchar_t* key, void* buffer, UINT capacity, ULONG* read);
    BOOL EncryptValue(void* buffer, int length);
    BOOL DecryptValue(void* buffer, int length);
    // storePath = directory + id + ".dat", or empty when that does not fit.
    void BuildStorePath(const wchar_t* directory, int id);
    // Loads "QLMNet.dll" as a suite module (never freed) and takes an object
    // from its "CreateRpc". FALSE, with a line on standard output, when the
    // library or the export is missing.
    BOOL LoadRpc();
    // Hands the bytes to the remote-call object, when there is one. TRUE.
    BOOL SendRequest(const std::string& bytes, int context);

    int configId = 0;
    IConfigObserver* observer = nullptr;
    RpcPtr rpc;
    HMODULE rpcModule = nullptr;  // never freed once loaded
    const uint8_t* scrambleKey;
    int scrambleKeyLength;
    wexo::ScopedHandle storeMutex;
    wchar_t storePath[kStorePathUnits] = {};
    BOOL initialized = FALSE;
    BOOL remote = FALSE;
};

// Fills the default store directory from `text` once: environment variables
// expanded (at most 258 characters) and a trailing "\" added. Left empty
// when the expansion does not fit.
void SetDefaultConfigDir(const wchar_t* text);
// The default store directory, filled at the first construction of a
// configuration object; "" before, or when it did not fit.
const wchar_t* DefaultConfigDir();

// Creates the directory with every missing parent; a path without ":\" is
// taken relative to the current directory. Nothing is created when the full
// path does not fit in 260 units. Failures are not reported.
void EnsureDirectoryExists(const wchar_t* path);
// TRUE when the path's attributes can be read and mark a directory.
BOOL IsDirectory(const wchar_t* path);
// The security attributes of the store mutex, built once per process: full
// access for SYSTEM and Administrators, SYNCHRONIZE | MUTEX_MODIFY_STATE for
// authenticated users. Null (default security) on Windows 9x or when the
// descriptor cannot be built.
SECURITY_ATTRIBUTES* GetSharedSecurityAttributes();

}  // namespace QLMConfig
