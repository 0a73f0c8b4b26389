// Windows helpers of the repair run. None keeps state or writes diagnostics;
// each reports failure through its result alone, and closes every handle,
// key, snapshot and search it opened on every path.
#pragma once

#include <windows.h>

#include <string>

// Path buffers of the Win32 API.
constexpr DWORD kPathChars = 260;

// True when a process with this executable name (no path, any case) exists.
// A null name gives false.
bool IsProcessRunning(const wchar_t* exeName);

// True on a 64-bit Windows (the WOW64 directory is known or the query fails
// with anything but ERROR_CALL_NOT_IMPLEMENTED).
bool Is64BitWindows();

// Writes a string value, creating the key. A value of 260 characters or more
// writes nothing and gives false rather than a shortened value.
bool RegWriteString(const std::wstring& keyPath, const std::wstring& valueName,
                    const std::wstring& value, HKEY root, DWORD type);

// True when the path opens as an existing file (a directory never does).
bool FileExists(const std::wstring& path);

// Reads a value of HKLM\keyPath of at most 129 characters; any longer value
// counts as missing. The type is not checked. Out text: untouched on failure.
bool RegReadString(const std::wstring& keyPath, const std::wstring& valueName,
                   std::wstring& out);

struct OsTypeEntry {
    DWORD major;
    DWORD minor;
    const wchar_t* name;
    int code;
};
extern const OsTypeEntry OsTypeTable[8];
extern const OsTypeEntry OsTypeUnknown;

// The row of OsTypeTable for the running system's major.minor version.
// Both outs: always assigned.
void GetOsType(std::wstring& name, int& code);

// The expansion of %ALLUSERSPROFILE%. Out folder: always assigned; the empty
// text when the expansion does not fit in 260 characters.
void GetAllUsersProfileDir(std::wstring& folder);

// Counts the directory's own entries, directories and hidden entries only
// when asked for; a missing directory gives 0.
int CountDirectoryEntries(const std::wstring& directory, bool countDirectories,
                          bool countHidden);

