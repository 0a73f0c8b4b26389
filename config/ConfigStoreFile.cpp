#include "config/ConfigStoreFile.h"

#include <objbase.h>

#include <cwchar>

#include "common/WinResources.h"

namespace QLMConfig {

using wexo::ComPtr;

namespace {

constexpr int kPathUnits = 260;
// Splitting ends at the first empty component, so every component kept but
// the last takes two units at least (a name and its separator): 259 units
// give at most 130 components, plus the root.
constexpr int kMaxDepth = 131;

constexpr DWORD kWriteMode = STGM_DIRECT | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kReadMode = STGM_DIRECT | STGM_READ | STGM_SHARE_EXCLUSIVE;

// The components of a storage path, split in place in a copy of it: one
// leading "\" is skipped, one trailing "\" dropped, the rest split at "\"
// up to the first empty component, where every walk ends.
class StoragePath {
public:
    bool Parse(const wchar_t* path) {
        const size_t length = wcsnlen(path, kPathUnits);
        if (length >= kPathUnits) return false;
        wmemcpy(text_, path, length + 1);
        wchar_t* p = text_;
        if (*p == L'\\') ++p;
        const size_t rest = wcslen(p);
        if (rest > 0 && p[rest - 1] == L'\\') p[rest - 1] = L'\0';
        count_ = 0;
        components_[count_++] = p;
        for (; *p; ++p) {
            if (*p != L'\\') continue;
            *p = L'\0';
            if (components_[count_ - 1] == p) break;  // the component just ended is empty
            components_[count_++] = p + 1;
        }
        return true;
    }
    int Count() const { return count_; }
    const wchar_t* Component(int i) const { return components_[i]; }

private:
    wchar_t text_[kPathUnits];
    const wchar_t* components_[kMaxDepth - 1];
    int count_ = 0;
};

// The root and the storages below it. Released innermost first, root last.
class StorageChain {
public:
    ~StorageChain() {
        while (depth_ > 0) storages_[--depth_].Reset();
    }
    IStorage** ReceiveNext() { return storages_[depth_].Receive(); }
    void Advance() { ++depth_; }
    IStorage* Innermost() const { return storages_[depth_ - 1].Get(); }

private:
    ComPtr<IStorage> storages_[kMaxDepth];
    int depth_ = 0;
};

bool PathExists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// A missing file is created; a file that is not a compound file is replaced.
HRESULT OpenOrCreateFile(const wchar_t* filePath, StorageChain& chain) {
    HRESULT hr = StgOpenStorage(filePath, nullptr, kWriteMode, nullptr, 0, chain.ReceiveNext());
    if (FAILED(hr)) {
        if (hr == STG_E_FILEALREADYEXISTS && PathExists(filePath)) DeleteFileW(filePath);
        // Without STGM_CREATE: a file still in place (locked, damaged) stays.
        hr = StgCreateDocfile(filePath, kWriteMode, 0, chain.ReceiveNext());
    }
    if (SUCCEEDED(hr)) chain.Advance();
    return hr;
}

HRESULT OpenFile(const wchar_t* filePath, StorageChain& chain) {
    const HRESULT hr = StgOpenStorage(filePath, nullptr, kReadMode, nullptr, 0, chain.ReceiveNext());
    if (SUCCEEDED(hr)) chain.Advance();
    return hr;
}

// Walks the storage path from the root, creating what is missing when asked.
HRESULT WalkStorages(const StoragePath& path, StorageChain& chain, bool create) {
    for (int i = 0; i < path.Count(); ++i) {
        const wchar_t* name = path.Component(i);
        if (*name == L'\0') return STG_E_INVALIDNAME;
        IStorage* parent = chain.Innermost();
        HRESULT hr = parent->OpenStorage(name, nullptr, create ? kWriteMode : kReadMode, nullptr,
                                         0, chain.ReceiveNext());
        if (FAILED(hr) && create) hr = parent->CreateStorage(name, kWriteMode, 0, 0, chain.ReceiveNext());
        if (FAILED(hr)) return hr;
        chain.Advance();
    }
    return S_OK;
}

HRESULT SeekToStart(IStream* stream) {
    LARGE_INTEGER start = {};
    return stream->Seek(start, STREAM_SEEK_SET, nullptr);
}

// Everything but the deletion: the stream and chain are released on return.
HRESULT WriteInFile(const wchar_t* filePath, const StoragePath& path, const wchar_t* streamName,
                    const void* bytes, ULONG length, ULONG* bytesWritten, bool* damaged) {
    StorageChain chain;
    HRESULT hr = OpenOrCreateFile(filePath, chain);
    if (SUCCEEDED(hr)) hr = WalkStorages(path, chain, true);
    if (FAILED(hr)) return hr;

    ComPtr<IStream> stream;
    IStorage* storage = chain.Innermost();
    hr = storage->OpenStream(streamName, nullptr, kWriteMode, 0, stream.Receive());
    if (FAILED(hr)) hr = storage->CreateStream(streamName, kWriteMode, 0, 0, stream.Receive());
    if (FAILED(hr)) return hr;
    hr = SeekToStart(stream.Get());
    if (FAILED(hr)) return hr;

    *bytesWritten = 0;
    if (bytes) {
        hr = stream->Write(bytes, length, bytesWritten);
        if (FAILED(hr)) {
            *damaged = hr == STG_E_DOCFILECORRUPT;
            return hr;
        }
    }
    ULARGE_INTEGER size;
    size.QuadPart = *bytesWritten;
    return stream->SetSize(size);
}

HRESULT ReadFromFile(const wchar_t* filePath, const StoragePath& path, const wchar_t* streamName,
                     void* buffer, ULONG capacity, ULONG* bytesRead) {
    StorageChain chain;
    HRESULT hr = OpenFile(filePath, chain);
    if (SUCCEEDED(hr)) hr = WalkStorages(path, chain, false);
    if (FAILED(hr)) return hr;

    ComPtr<IStream> stream;
    hr = chain.Innermost()->OpenStream(streamName, nullptr, kReadMode, 0, stream.Receive());
    if (FAILED(hr)) return hr;
    STATSTG stat;
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    if (stat.cbSize.LowPart > capacity) {
        *bytesRead = stat.cbSize.LowPart;
        return TYPE_E_BUFFERTOOSMALL;
    }
    *bytesRead = 0;
    hr = SeekToStart(stream.Get());
    if (FAILED(hr)) return hr;
    if (!buffer) return STG_E_INVALIDPOINTER;
    return stream->Read(buffer, capacity, bytesRead);
}

}  // namespace

HRESULT StorageWriteValue(const wchar_t* filePath, const wchar_t* storagePath,
                          const wchar_t* streamName, const void* bytes, ULONG length,
                          ULONG* bytesWritten) {
    StoragePath path;
    if (!filePath || !storagePath || !streamName || !bytesWritten || !path.Parse(storagePath))
        return E_FAIL;
    bool damaged = false;
    const HRESULT hr = WriteInFile(filePath, path, streamName, bytes, length, bytesWritten, &damaged);
    // The file is closed by now; a damaged one goes, so the next write starts anew.
    if (damaged) DeleteFileW(filePath);
    return hr;
}

HRESULT StorageReadValue(const wchar_t* filePath, const wchar_t* storagePath,
                         const wchar_t* streamName, void* buffer, ULONG capacity,
                         ULONG* bytesRead) {
    StoragePath path;
    if (!filePath || !storagePath || !streamName || !bytesRead || !path.Parse(storagePath))
        return E_FAIL;
    return ReadFromFile(filePath, path, streamName, buffer, capacity, bytesRead);
}

}  // namespace QLMConfig
