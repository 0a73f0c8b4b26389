#include "service/UserSessionLaunch.h"

#include <psapi.h>
#include <tlhelp32.h>

#include "common/WinResources.h"
#include "service/RepairRun.h"
#include "service/ServiceHelpers.h"
#include "service/ServiceSeam.h"

using wexo::ScopedHandle;
using wexo::ScopedSnapshot;

namespace {

constexpr DWORD kMaxProcessIds = 1024;
constexpr TOKEN_INFORMATION_CLASS kTokenLinkedToken = static_cast<TOKEN_INFORMATION_CLASS>(19);
constexpr DWORD kExplorerTokenAccess = 0xF00FF;  // TOKEN_ALL_ACCESS of XP

// The basic information record of a process (class 0 of the native query).
struct ProcessBasicInformation {
    LONG exitStatus;
    void* pebBaseAddress;
    ULONG_PTR affinityMask;
    LONG basePriority;
    ULONG_PTR uniqueProcessId;
    ULONG_PTR inheritedFromUniqueProcessId;
};
static_assert(sizeof(ProcessBasicInformation) == 24, "the 32-bit record");

using ZwQueryInformationProcessFn = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

// One pass over the process list: the shell is the parent of the first
// process whose parent's image path contains "EXPLORER.EXE". 0 when none.
DWORD FindShellInOnePass() {
    DWORD ids[kMaxProcessIds] = {};
    DWORD bytes = 0;
    if (!EnumProcesses(ids, sizeof(ids), &bytes)) return 0;
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        wchar_t image[kPathChars] = {};
        DWORD parent = 0;
        GetParentProcessInfo(ids[i], image, kPathChars, &parent);
        for (wchar_t& c : image)
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        if (wcsstr(image, L"EXPLORER.EXE")) return parent;
    }
    return 0;
}

// Passes until the shell is found; nobody may be logged on yet.
DWORD FindShellProcess() {
    for (;;) {
        if (DWORD shell = FindShellInOnePass()) return shell;
        GetServiceSeam().pauseBetweenShellSearches();
    }
}

// The token of the session's explorer.exe, for a system that gives no user
// token. Appends reason 6 to 9 and gives false when it cannot be had; the
// explorer's process handle stays open in `explorer` until the launch ends.
bool OpenExplorerToken(DWORD session, ScopedHandle& explorer, ScopedHandle& token) {
    ServiceSeam& seam = GetServiceSeam();
    DWORD explorerId = 0;
    {
        ScopedSnapshot snapshot(seam.createToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) {
            AppendReasonIfReporting(L"reason=6");
            return false;
        }
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
             more = Process32NextW(snapshot.Get(), &entry)) {
            DWORD entrySession = 0;
            if (lstrcmpiW(entry.szExeFile, L"explorer.exe") == 0 &&
                ProcessIdToSessionId(entry.th32ProcessID, &entrySession) &&
                entrySession == session) {
                explorerId = entry.th32ProcessID;
                break;
            }
        }
    }
    if (!explorerId) {
        AppendReasonIfReporting(L"reason=7");
        return false;
    }
    explorer.Reset(seam.openExplorerProcess(PROCESS_QUERY_INFORMATION, FALSE, explorerId));
    if (!explorer) {
        AppendReasonIfReporting(L"reason=8");
        return false;
    }
    if (!seam.openProcessToken(explorer.Get(), kExplorerTokenAccess, token.Receive())) {
        explorer.Close();
        AppendReasonIfReporting(L"reason=9");
        return false;
    }
    return true;
}

// The user's linked (unfiltered) token where there is one, else a primary
// duplicate of the token.
void MakeLaunchToken(HANDLE userToken, ScopedHandle& launchToken) {
    HANDLE linked = nullptr;
    DWORD returned = 0;
    if (GetServiceSeam().getTokenInformation(userToken, kTokenLinkedToken, &linked,
                                             sizeof(linked), &returned)) {
        launchToken.Reset(linked);
        return;
    }
    DuplicateTokenEx(userToken, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary,
                     launchToken.Receive());
}

void AppendStartFailure(DWORD error) {
    wchar_t text[kPathChars] = {};
    wsprintfW(text, L"CreateProcessAsUser err=%d.", static_cast<int>(error));
    AppendReasonIfReporting(text);
}

}  // namespace

int GetParentProcessInfo(DWORD processId, wchar_t* buffer, DWORD size, DWORD* parentId) {
    auto query = wexo::GetProcAs<ZwQueryInformationProcessFn>(GetModuleHandleW(L"ntdll.dll"),
                                                              "ZwQueryInformationProcess");
    ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    ProcessBasicInformation info = {};
    if (process && query) query(process.Get(), 0, &info, sizeof(info), nullptr);
    DWORD parent = static_cast<DWORD>(info.inheritedFromUniqueProcessId);
    if (parentId) *parentId = parent;
    ScopedHandle parentProcess(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, parent));
    if (parentProcess) GetProcessImageFileNameW(parentProcess.Get(), buffer, size);
    return 1;
}

int LaunchInUserSession(std::wstring path) {
    ServiceSeam& seam = GetServiceSeam();
    DWORD shell = FindShellProcess();
    DWORD session = 0;
    if (!ProcessIdToSessionId(shell, &session)) session = 0;

    ScopedHandle userToken;
    ScopedHandle explorer;
    if (!seam.wtsQueryUserToken(session, userToken.Receive()) &&
        !OpenExplorerToken(session, explorer, userToken))
        return 0;

    ScopedHandle launchToken;
    MakeLaunchToken(userToken.Get(), launchToken);
    if (!launchToken) {
        // Never fall back to the service's own token.
        AppendStartFailure(GetLastError());
        return 1;
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started = {};
    std::wstring commandLine = path;
    if (!seam.createProcessAsUser(launchToken.Get(), path.c_str(), &commandLine[0], nullptr,
                                  nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        AppendStartFailure(GetLastError());
        return 1;
    }
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);
    return 1;
}
