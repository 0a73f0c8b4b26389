// Starting a program in the interactive user's session, under the user's
// token, from a service.
#pragma once

#include <windows.h>

#include <string>

// Finds the user's shell through a child of it, takes its session and the
// user's token there, and starts `path` hidden with its full path as the
// command line. 0 when no user token could be had (reasons 6 to 9 go to the
// online reporter), 1 otherwise, also when the start itself failed. Searches
// until the shell has started a process.
int LaunchInUserSession(std::wstring path);

// The parent of `processId` and the parent's image path in NT device form.
// Always 1. Parent id: always assigned when given (0 when it cannot be had);
// buffer: untouched when the path cannot be had.
int GetParentProcessInfo(DWORD processId, wchar_t* buffer, DWORD size, DWORD* parentId);
