// Platform calls of the repair run that tests must be able to force: the
// tick count and the OS version. Each defaults to the real call; tests swap
// an entry and restore the defaults in teardown.
#pragma once

#include <windows.h>

struct ServiceSeam {
    DWORD (WINAPI* getTickCount)();
    BOOL (WINAPI* getVersionEx)(OSVERSIONINFOW* info);
};

ServiceSeam& GetServiceSeam();
void ResetServiceSeam();

