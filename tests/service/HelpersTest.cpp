#include <gtest/gtest.h>

#include <shlwapi.h>

#include <string>

#include "TestSupport.h"
#include "service/ServiceHelpers.h"
#include "service/ServiceSeam.h"

using namespace wexotest;

namespace {

const wchar_t kScratchKey[] = L"Software\\WexoTest\\Helpers";

class RegistryHelpersTest : public ::testing::Test {
protected:
    ScratchRegistry registry_{{L"Software\\WexoTest"}};
};

TEST_F(RegistryHelpersTest, ReadStringHonoursTheSizeLimitAndLeavesTheOutTextOnFailure) {
    SetRegString(HKEY_LOCAL_MACHINE, kScratchKey, L"Len129", std::wstring(129, L'a'));
    SetRegString(HKEY_LOCAL_MACHINE, kScratchKey, L"Len130", std::wstring(130, L'b'));
    SetRegString(HKEY_LOCAL_MACHINE, kScratchKey, L"Empty", L"");
    SetRegString(HKEY_LOCAL_MACHINE, kScratchKey, L"Expand", L"%TEMP%\\x", REG_EXPAND_SZ);

    struct Case {
        const wchar_t* key;
        const wchar_t* name;
        bool ok;
        std::wstring text;  // expected out text; "poison" when untouched
    } cases[] = {
        {kScratchKey, L"Len129", true, std::wstring(129, L'a')},
        {kScratchKey, L"Len130", false, L"poison"},
        {kScratchKey, L"Empty", true, L""},
        {kScratchKey, L"Expand", true, L"%TEMP%\\x"},  // type not checked, not expanded
        {kScratchKey, L"Missing", false, L"poison"},
        {L"Software\\WexoTest\\NoSuchKey", L"Len129", false, L"poison"},
    };
    for (const Case& c : cases) {
        std::wstring out = L"poison";
        EXPECT_EQ(c.ok, RegReadString(c.key, c.name, out)) << Narrow(c.name);
        EXPECT_EQ(c.text, out) << Narrow(c.name);
    }
}

TEST_F(RegistryHelpersTest, WriteStringCreatesTheKeyAndRefusesOverlongValues) {
    const std::wstring key = std::wstring(kScratchKey) + L"\\Deep\\Er";
    EXPECT_TRUE(RegWriteString(key, L"Value", L"text", HKEY_LOCAL_MACHINE, REG_SZ));
    std::wstring back;
    ASSERT_TRUE(GetRegString(HKEY_LOCAL_MACHINE, key, L"Value", &back));
    EXPECT_EQ(L"text", back);

    // Stored with its terminating NUL: 5 characters of data.
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k));
    DWORD type = 0, bytes = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, L"Value", nullptr, &type, nullptr, &bytes));
    RegCloseKey(k);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(10u, bytes);

    EXPECT_TRUE(RegWriteString(key, L"Max", std::wstring(259, L'm'), HKEY_LOCAL_MACHINE, REG_SZ));
    EXPECT_FALSE(RegWriteString(key, L"Long", std::wstring(260, L'x'), HKEY_LOCAL_MACHINE, REG_SZ));
    EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, key, L"Long"));
}

TEST(FileHelpersTest, FileExistsOnlyForFiles) {
    ScratchDir dir;
    WriteTextFile(dir.Path() + L"file.txt", "x");
    MakeDirs(dir.Path() + L"sub");
    EXPECT_TRUE(FileExists(dir.Path() + L"file.txt"));
    EXPECT_FALSE(FileExists(dir.Path() + L"sub"));
    EXPECT_FALSE(FileExists(dir.Path() + L"sub\\"));
    EXPECT_FALSE(FileExists(dir.Path() + L"missing.txt"));
    EXPECT_FALSE(FileExists(L""));
}

TEST(FileHelpersTest, CountDirectoryEntriesByKind) {
    ScratchDir dir;
    for (int i = 0; i < 5; ++i) WriteTextFile(dir.Path() + L"f" + std::to_wstring(i), "x");
    for (int i = 0; i < 2; ++i) {
        std::wstring hidden = dir.Path() + L"h" + std::to_wstring(i);
        WriteTextFile(hidden, "x");
        ASSERT_TRUE(SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
    }
    MakeDirs(dir.Path() + L"sub");
    WriteTextFile(dir.Path() + L"sub\\inner", "x");  // never counted: no descent

    std::wstring noSlash = dir.Path().substr(0, dir.Path().size() - 1);
    struct Case {
        bool dirs, hidden;
        int expected;
    } cases[] = {{false, false, 5}, {true, false, 6}, {false, true, 7}, {true, true, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, CountDirectoryEntries(dir.Path(), c.dirs, c.hidden))
            << "dirs=" << c.dirs << " hidden=" << c.hidden;
        EXPECT_EQ(c.expected, CountDirectoryEntries(noSlash, c.dirs, c.hidden))
            << "without backslash, dirs=" << c.dirs << " hidden=" << c.hidden;
    }
    ScratchDir empty;
    EXPECT_EQ(0, CountDirectoryEntries(empty.Path(), true, true));
    EXPECT_EQ(0, CountDirectoryEntries(dir.Path() + L"missing", true, true));
}

TEST(ProcessHelpersTest, IsProcessRunningComparesWholeNamesWithoutCase) {
    ScratchDir dir;
    IdleProcess tray(dir.Path(), L"OrvaneTray.exe");
    EXPECT_TRUE(IsProcessRunning(L"OrvaneTray.exe"));
    EXPECT_TRUE(IsProcessRunning(L"orvanetray.exe"));
    EXPECT_FALSE(IsProcessRunning(L"OrvaneTray"));
    EXPECT_FALSE(IsProcessRunning(L"Tray.exe"));
    EXPECT_FALSE(IsProcessRunning(nullptr));
}

TEST(SystemHelpersTest, Is64BitWindowsMatchesThePrefix) {
    EXPECT_EQ(InWin64Prefix(), Is64BitWindows());
}

TEST(SystemHelpersTest, AllUsersProfileDirIsTheExpansionOrEmptyWhenTooLong) {
    wchar_t expected[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ALLUSERSPROFILE%", expected, MAX_PATH);
    std::wstring folder = L"poison";
    GetAllUsersProfileDir(folder);
    EXPECT_EQ(std::wstring(expected), folder);
    EXPECT_NE(L'\\', folder.back());

    wchar_t saved[MAX_PATH] = {};
    GetEnvironmentVariableW(L"ALLUSERSPROFILE", saved, MAX_PATH);
    struct Case {
        std::wstring value, expected;
    } cases[] = {
        {L"C:\\" + std::wstring(256, L'p'), L"C:\\" + std::wstring(256, L'p')},  // 259: fits
        {L"C:\\" + std::wstring(257, L'p'), L""},                               // 260: cut
    };
    for (const Case& c : cases) {
        SetEnvironmentVariableW(L"ALLUSERSPROFILE", c.value.c_str());
        folder = L"poison";
        GetAllUsersProfileDir(folder);
        EXPECT_EQ(c.expected, folder) << c.value.size();
    }
    SetEnvironmentVariableW(L"ALLUSERSPROFILE", saved);
}

class OsTypeTest : public ::testing::Test {
protected:
    void TearDown() override { ResetServiceSeam(); }

    static OSVERSIONINFOW forced_;
    static BOOL WINAPI ForcedVersion(OSVERSIONINFOW* info) {
        info->dwMajorVersion = forced_.dwMajorVersion;
        info->dwMinorVersion = forced_.dwMinorVersion;
        return TRUE;
    }
    static BOOL WINAPI FailingVersion(OSVERSIONINFOW*) { return FALSE; }
};
OSVERSIONINFOW OsTypeTest::forced_;

// Wine reports these versions for real, per executable, through its
// AppDefaults setting; a probe copied under a name per version reads them.
TEST_F(OsTypeTest, VersionsReportedByTheSystem) {
    ScratchDir dir;
    struct Case {
        const wchar_t* wineVersion;
        const char* expected;
    } cases[] = {
        {L"win2k", "win2000 50"}, {L"winxp", "winxp 51"}, {L"win2003", "winxpprof 52"},
        {L"vista", "vista 60"},   {L"win7", "win7 61"},   {L"win8", "win8 62"},
    };
    for (const Case& c : cases) {
        std::wstring exe = std::wstring(L"ostype_") + c.wineVersion + L".exe";
        std::wstring appKey = L"Software\\Wine\\AppDefaults\\" + exe;
        SetRegString(HKEY_CURRENT_USER, appKey, L"Version", c.wineVersion);
        std::wstring path = dir.Path() + exe;
        ASSERT_TRUE(CopyFileW((TestBinDir() + L"wexo_ostype_probe.exe").c_str(), path.c_str(), FALSE));
        std::wstring outFile = dir.Path() + exe + L".txt";
        std::wstring commandLine = L"\"" + path + L"\" \"" + outFile + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &si, &pi));
        WaitForSingleObject(pi.hProcess, 30000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        SHDeleteKeyW(HKEY_CURRENT_USER, appKey.c_str());
        EXPECT_EQ(c.expected, ReadTextFile(outFile)) << Narrow(c.wineVersion);
    }
}

// 6.3 and later need a manifest on Windows, and Wine will not report 6.4.
TEST_F(OsTypeTest, VersionsForcedThroughTheSeam) {
    struct Case {
        DWORD major, minor;
        const wchar_t* name;
        int code;
    } cases[] = {
        {6, 3, L"win8.1", 63}, {6, 4, L"win8.2", 64}, {10, 0, L"unknowntype", 100},
        {5, 3, L"unknowntype", 100}, {4, 0, L"unknowntype", 100},
    };
    for (const Case& c : cases) {
        forced_.dwMajorVersion = c.major;
        forced_.dwMinorVersion = c.minor;
        GetServiceSeam().getVersionEx = &ForcedVersion;
        std::wstring name = L"poison";
        int code = -1;
        GetOsType(name, code);
        EXPECT_EQ(c.name, name) << c.major << "." << c.minor;
        EXPECT_EQ(c.code, code) << c.major << "." << c.minor;
    }
    GetServiceSeam().getVersionEx = &FailingVersion;
    std::wstring name = L"poison";
    int code = -1;
    GetOsType(name, code);
    EXPECT_EQ(L"unknowntype", name);
    EXPECT_EQ(100, code);
}

}  // namespace
