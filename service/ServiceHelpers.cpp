#include "service/ServiceHelpers.h"

#include <tlhelp32.h>

#include "common/WinResources.h"
#include "service/ServiceSeam.h"

using wexo::ScopedFileHandle;
using wexo::ScopedFindHandle;
using wexo::ScopedRegKey;
using wexo::ScopedSnapshot;

const OsTypeEntry OsTypeTable[8] = {
    {5, 0, L"win2000", 50}, {5, 1, L"winxp", 51}, {5, 2, L"winxpprof", 52},
    {6, 0, L"vista", 60},   {6, 1, L"win7", 61},  {6, 2, L"win8", 62},
    {6, 3, L"win8.1", 63},  {6, 4, L"win8.2", 64},
};
const OsTypeEntry OsTypeUnknown = {0, 0, L"unknowntype", 100};

bool IsProcessRunning(const wchar_t* exeName) {
    if (!exeName) return false;
    ScopedSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry)) {
        if (lstrcmpiW(entry.szExeFile, exeName) == 0) return true;
    }
    return false;
}

bool Is64BitWindows() {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return false;
    using GetWow64DirFn = UINT(WINAPI*)(LPWSTR, UINT);
    auto getWow64Dir = wexo::GetProcAs<GetWow64DirFn>(kernel32, "GetSystemWow64DirectoryW");
    if (!getWow64Dir) return false;
    wchar_t buffer[kPathChars] = {};
    if (getWow64Dir(buffer, kPathChars) == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED)
        return false;
    return true;
}

bool RegWriteString(const std::wstring& keyPath, const std::wstring& valueName,
                    const std::wstring& value, HKEY root, DWORD type) {
    if (value.size() >= kPathChars) return false;
    wchar_t buffer[kPathChars] = {};
    value.copy(buffer, value.size());
    ScopedRegKey key;
    if (RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.Receive(), nullptr) != ERROR_SUCCESS)
        return false;
    DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.Get(), valueName.c_str(), 0, type,
                          reinterpret_cast<const BYTE*>(buffer), bytes) == ERROR_SUCCESS;
}

bool FileExists(const std::wstring& path) {
    ScopedFileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.IsValid();
}

bool RegReadString(const std::wstring& keyPath, const std::wstring& valueName,
                   std::wstring& out) {
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, key.Receive()) !=
        ERROR_SUCCESS)
        return false;
    // 260 bytes, not characters: a value of at most 129 characters and its NUL.
    // The buffer stays NUL-terminated whatever the data holds.
    wchar_t buffer[kPathChars] = {};
    DWORD bytes = kPathChars;
    if (RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr,
                         reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
        return false;
    out.assign(buffer);
    return true;
}

void GetOsType(std::wstring& name, int& code) {
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    GetServiceSeam().getVersionEx(reinterpret_cast<OSVERSIONINFOW*>(&info));
    const OsTypeEntry* row = &OsTypeUnknown;
    for (const OsTypeEntry& entry : OsTypeTable) {
        if (entry.major == info.dwMajorVersion && entry.minor == info.dwMinorVersion) {
            row = &entry;
            break;
        }
    }
    name = row->name;
    code = row->code;
}

void GetAllUsersProfileDir(std::wstring& folder) {
    wchar_t buffer[kPathChars] = {};
    DWORD needed = ExpandEnvironmentStringsW(L"%ALLUSERSPROFILE%", buffer, kPathChars);
    // A cut expansion would name another folder: give the empty text instead.
    if (needed == 0 || needed > kPathChars) {
        folder.clear();
        return;
    }
    folder.assign(buffer);
}

int CountDirectoryEntries(const std::wstring& directory, bool countDirectories,
                          bool countHidden) {
    std::wstring dir = directory;
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    WIN32_FIND_DATAW found = {};
    ScopedFindHandle search(FindFirstFileW((dir + L"*").c_str(), &found));
    if (!search) return 0;
    int count = 0;
    do {
        if (lstrcmpW(found.cFileName, L".") == 0 || lstrcmpW(found.cFileName, L"..") == 0)
            continue;
        DWORD attributes = GetFileAttributesW((dir + found.cFileName).c_str());
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (countDirectories) ++count;
        } else if (attributes & FILE_ATTRIBUTE_HIDDEN) {
            if (countHidden) ++count;
        } else {
            ++count;
        }
    } while (FindNextFileW(search.Get(), &found));
    return count;
}
