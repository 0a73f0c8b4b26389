// Loads Wexo.dll by path and calls ServiceMain(0, NULL) as the service host
// does, printing the library's debugger output on the console.
//   WexoHost.exe [path\to\Wexo.dll]
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/DebugOutput.h"

namespace {

// Shows each line of the library's trace, as a debugger would.
LONG CALLBACK RelayDebugOutput(EXCEPTION_POINTERS* info) {
    std::string line;
    if (!wexo::ReadDebugOutput(info->ExceptionRecord, &line)) return EXCEPTION_CONTINUE_SEARCH;
    fwrite(line.data(), 1, line.size(), stdout);
    if (line.empty() || line.back() != '\n') fputc('\n', stdout);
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
