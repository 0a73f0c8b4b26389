// Platform calls of the repair run that tests must be able to force: the
// tick count, the OS version, the user-token calls of the launch and the
// pause between searches for the user's shell. Each defaults to the real
// call; tests swap an entry and restore the defaults in teardown.
#pragma once

#include <windows.h>

struct ServiceSeam {
    DWORD (WINAPI* getTickCount)();
    BOOL (WINAPI* getVersionEx)(OSVERSIONINFOW* info);
    BOOL (WINAPI* wtsQueryUserToken)(ULONG session, HANDLE* token);
    HANDLE (WINAPI* createToolhelp32Snapshot)(DWORD flags, DWORD processId);
    HANDLE (WINAPI* openExplorerProcess)(DWORD access, BOOL inherit, DWORD processId);
    BOOL (WINAPI* openProcessToken)(HANDLE process, DWORD access, HANDLE* token);
    BOOL (WINAPI* getTokenInformation)(HANDLE token, TOKEN_INFORMATION_CLASS infoClass,
                                       void* info, DWORD size, DWORD* returned);
    BOOL (WINAPI* createProcessAsUser)(HANDLE token, const wchar_t* application,
                                       wchar_t* commandLine, SECURITY_ATTRIBUTES* processAttrs,
                                       SECURITY_ATTRIBUTES* threadAttrs, BOOL inherit,
                                       DWORD flags, void* environment, const wchar_t* directory,
                                       STARTUPINFOW* startup, PROCESS_INFORMATION* info);
    // The pause after a pass that did not find the user's shell.
    void (*pauseBetweenShellSearches)();
};

ServiceSeam& GetServiceSeam();
void ResetServiceSeam();
