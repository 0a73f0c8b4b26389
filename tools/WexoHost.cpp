// Loads Wexo.dll by path and calls ServiceMain(0, NULL) as the service host
// does, printing the library's debugger output on the console.
//   WexoHost.exe [path\to\Wexo.dll]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// OutputDebugString raises this exception; showing its text and continuing
// keeps the trace off any other listener, as a debugger would.
LONG CALLBACK RelayDebugOutput(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
    if (length > 0 && text[length - 1] == '\0') --length;
    fwrite(text, 1, length, stdout);
    if (length == 0 || text[length - 1] != '\n') fputc('\n', stdout);
    fflush(stdout);
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring path = argc > 1 ? argv[1] : L"Wexo.dll";
    AddVectoredExceptionHandler(1, RelayDebugOutput);
    HMODULE library = LoadLibraryW(path.c_str());
    if (!library) {
        fwprintf(stderr, L"cannot load %ls: error %lu\n", path.c_str(), GetLastError());
        return 1;
    }
    using ServiceMainFn = void(WINAPI*)(DWORD, LPWSTR*);
    auto serviceMain = reinterpret_cast<ServiceMainFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "ServiceMain")));
    if (!serviceMain) {
        fwprintf(stderr, L"%ls has no export ServiceMain\n", path.c_str());
        return 1;
    }
    serviceMain(0, nullptr);
    FreeLibrary(library);
    return 0;
}
