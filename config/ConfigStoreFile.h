// One value in a compound file: a stream named by the key inside a path of
// storages ("QLM\ComCfg"). Every element is opened in direct mode with
// exclusive sharing, so a second opener fails at once instead of waiting;
// callers serialise their own accesses (the store mutex). Nothing stays open
// between calls: stream, storages (innermost first) and root are released
// before either operation returns. COM is not initialised here.
//
// Results of the structured-storage calls come back unchanged. E_FAIL, with
// nothing opened, when the file path, storage path, stream name or count out
// is missing, or when the storage path does not fit in 260 units. An empty
// component of the storage path (an empty path, two separators in a row)
// gives STG_E_INVALIDNAME once the storages before it are reached.
#pragma once

#include <windows.h>

namespace QLMConfig {

// Writes `length` bytes (none: an empty stream) as the whole content of the
// stream, creating the file, storages and stream as needed. A file that is
// not a compound file is replaced by a new one; a file that reports itself
// damaged during the write is deleted after everything is closed. Any other
// file that cannot be opened is left as it is and the write fails.
// bytesWritten: untouched until the stream is reached, then always assigned
// (0 with no bytes).
HRESULT StorageWriteValue(const wchar_t* filePath, const wchar_t* storagePath,
                          const wchar_t* streamName, const void* bytes, ULONG length,
                          ULONG* bytesWritten);

// Reads the stream into `buffer` (up to `capacity` bytes). Never creates or
// changes anything. A stored value larger than the capacity gives
// TYPE_E_BUFFERTOOSMALL with its size in bytesRead and the buffer untouched;
// one that fits a null buffer gives STG_E_INVALIDPOINTER, nothing read.
// bytesRead: untouched until the stream's size is known, then always
// assigned (the bytes read, or the stored size when it does not fit).
HRESULT StorageReadValue(const wchar_t* filePath, const wchar_t* storagePath,
                         const wchar_t* streamName, void* buffer, ULONG capacity,
                         ULONG* bytesRead);

}  // namespace QLMConfig
