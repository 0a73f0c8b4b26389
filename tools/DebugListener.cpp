// Prints the debugger output of other processes, as a debug viewer does:
// the DBWIN protocol of OutputDebugString.
//   DebugListener.exe [seconds]   (runs until killed without an argument)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct DbWinBuffer {
    DWORD processId;
    char data[4096 - sizeof(DWORD)];
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    DWORD deadline = argc > 1 ? GetTickCount() + 1000u * _wtoi(argv[1]) : 0;
    HANDLE bufferReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    HANDLE dataReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(DbWinBuffer), L"DBWIN_BUFFER");
    if (!bufferReady || !dataReady || !mapping) {
        fprintf(stderr, "cannot create the DBWIN objects: error %lu\n", GetLastError());
        return 1;
    }
    auto* buffer = static_cast<DbWinBuffer*>(
        MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DbWinBuffer)));
    if (!buffer) return 1;
    fprintf(stdout, "listening\n");
    fflush(stdout);
    SetEvent(bufferReady);
    for (;;) {
        DWORD wait = 500;
        if (WaitForSingleObject(dataReady, wait) == WAIT_OBJECT_0) {
            char text[sizeof(buffer->data) + 1] = {};
            memcpy(text, buffer->data, sizeof(buffer->data));
            size_t length = strlen(text);
            fprintf(stdout, "[%lu] %s%s", buffer->processId, text,
                    length && text[length - 1] == '\n' ? "" : "\n");
            fflush(stdout);
            SetEvent(bufferReady);
        }
        if (deadline && static_cast<LONG>(GetTickCount() - deadline) >= 0) break;
    }
    UnmapViewOfFile(buffer);
    CloseHandle(mapping);
    CloseHandle(dataReady);
    CloseHandle(bufferReady);
    return 0;
}
