#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "config/QLMConfig.h"
#include "trust/ModuleLoader.h"

using namespace wexotest;

namespace {

using Lines = std::vector<std::string>;

std::wstring SystemDirectory() {
    wchar_t dir[MAX_PATH] = {};
    GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir) + L"\\";
}

std::wstring WindowsDirectory() {
    wchar_t dir[MAX_PATH] = {};
    GetWindowsDirectoryW(dir, MAX_PATH);
    return std::wstring(dir) + L"\\";
}

std::wstring ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

// Copies of a plain (unsigned) module and of the signed module, placed
// where a test needs them and removed afterwards.
class LoaderTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::wstring& path : placed_) DeleteFileW(path.c_str());
    }

    std::wstring Place(const std::wstring& dir, const std::wstring& name,
                       const wchar_t* source = L"SignedModule.dll") {
        std::wstring path = dir + name;
        EXPECT_TRUE(CopyFileW((TestBinDir() + source).c_str(), path.c_str(), FALSE))
            << Narrow(path) << " error " << GetLastError();
        placed_.push_back(path);
        return path;
    }
    std::wstring PlaceSigned(const std::wstring& dir, const std::wstring& name) {
        return Place(dir, name, L"signing\\signed-module.dll");
    }
    // The signed module with one byte of its signed region changed.
    std::wstring PlaceTampered(const std::wstring& dir, const std::wstring& name) {
        std::wstring path = PlaceSigned(dir, name);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, file);
        BYTE byte = 0;
        DWORD done = 0;
        SetFilePointer(file, 0x50, nullptr, FILE_BEGIN);  // the DOS stub: still loadable
        ReadFile(file, &byte, 1, &done, nullptr);
        byte ^= 0x01;
        SetFilePointer(file, 0x50, nullptr, FILE_BEGIN);
        WriteFile(file, &byte, 1, &done, nullptr);
        CloseHandle(file);
        return path;
    }

    std::vector<std::wstring> placed_;
};

TEST_F(LoaderTest, ResolvesSuiteModulesBesideTheExecutableAndSystemModulesInTheirDirectories) {
    std::wstring exeDir = TestBinDir();
    std::wstring beside = Place(exeDir, L"WexoLoaderA.dll");
    std::wstring inSystem = Place(SystemDirectory(), L"WexoLoaderA.dll");
    Place(WindowsDirectory(), L"WexoLoaderA.dll");
    std::wstring onlyInWindows = Place(WindowsDirectory(), L"WexoLoaderB.dll");
    Place(SystemDirectory(), L"WexoLoaderC.dll");
    Place(exeDir, L"WexoLoaderD.dll");

    struct Case {
        const wchar_t* name;
        BOOL system;
        std::wstring expected;  // "" when nothing is found
    } cases[] = {
        {L"WexoLoaderA.dll", FALSE, beside},
        {L"WexoLoaderA.dll", TRUE, inSystem},       // System before Windows
        {L"WexoLoaderB.dll", TRUE, onlyInWindows},
        {L"WexoLoaderB.dll", FALSE, L""},           // never in the Windows directory
        {L"WexoLoaderC.dll", FALSE, L""},           // never in the System directory
        {L"WexoLoaderD.dll", TRUE, L""},            // never beside the executable
        {L"Missing.dll", FALSE, L""},
        {L"", FALSE, L""},
    };
    for (const Case& c : cases) {
        std::wstring out = L"poison";
        BOOL found = ResolveModulePath(out, c.name, c.system);
        std::string row = Narrow(c.name) + (c.system ? " (system)" : " (suite)");
        EXPECT_EQ(!c.expected.empty(), found != FALSE) << row;
        EXPECT_EQ(c.expected.empty() ? L"poison" : c.expected, out) << row;
    }
}

TEST_F(LoaderTest, OnlyADriveLetterAndColonMakeANameAbsolute) {
    ScratchDir dir;
    std::wstring absolute = Place(dir.Path(), L"WexoLoaderE.dll");
    std::wstring deviceForm = L"\\\\?\\" + absolute;
    std::wstring uncForm = L"\\\\localhost\\C$\\" + absolute.substr(3);
    wchar_t savedCwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, savedCwd);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.Path().c_str()));

    struct Case {
        std::wstring name;
        BOOL system;
        std::wstring expected;
    } cases[] = {
        {absolute, FALSE, absolute},
        {absolute, TRUE, absolute},
        {L"C:WexoLoaderE.dll", FALSE, L"C:WexoLoaderE.dll"},  // drive-relative
        {deviceForm, FALSE, L""},                             // only joined: no file
        {deviceForm, TRUE, L""},
        {uncForm, FALSE, L""},
        {dir.Path() + L"Missing.dll", FALSE, L""},            // joined paths name nothing
        {L"WexoLoaderE.dll", FALSE, L""},                     // no search of the current dir
    };
    for (const Case& c : cases) {
        std::wstring out = L"poison";
        BOOL found = ResolveModulePath(out, c.name, c.system);
        EXPECT_EQ(!c.expected.empty(), found != FALSE) << Narrow(c.name);
        EXPECT_EQ(c.expected.empty() ? L"poison" : c.expected, out) << Narrow(c.name);
    }
    SetCurrentDirectoryW(savedCwd);
}

TEST_F(LoaderTest, VerifiedLoadsRefuseSuiteModulesWithoutAValidSignature) {
    std::wstring exeDir = TestBinDir();
    std::wstring signedPath = PlaceSigned(exeDir, L"WexoSigned.dll");
    PlaceTampered(exeDir, L"WexoTampered.dll");
    Place(exeDir, L"WexoUnsigned.dll");
    std::wstring systemPath = Place(SystemDirectory(), L"WexoUnsignedSystem.dll");

    struct Case {
        const wchar_t* name;
        BOOL system, verify;
        std::wstring loadedFrom;  // "" when nothing is loaded
    } cases[] = {
        {L"WexoSigned.dll", FALSE, TRUE, signedPath},
        {L"WexoTampered.dll", FALSE, TRUE, L""},
        {L"WexoUnsigned.dll", FALSE, TRUE, L""},
        {L"WexoUnsigned.dll", FALSE, FALSE, exeDir + L"WexoUnsigned.dll"},
        {L"WexoUnsignedSystem.dll", TRUE, TRUE, systemPath},  // system: never verified
        {L"Missing.dll", FALSE, FALSE, L""},
    };
    for (const Case& c : cases) {
        HMODULE module = LoadVerifiedLibrary(c.name, c.system, c.verify);
        std::string row = Narrow(c.name) + " verify=" + std::to_string(c.verify);
        EXPECT_EQ(!c.loadedFrom.empty(), module != nullptr) << row;
        if (module) {
            EXPECT_EQ(c.loadedFrom, ModulePath(module)) << row;
            FreeLibrary(module);
        }
    }
}

TEST(LoaderDirectoriesTest, AreTheSystemsOwnWithoutTrailingBackslash) {
    std::wstring system = SystemDirectory();
    std::wstring windows = WindowsDirectory();
    EXPECT_EQ(system.substr(0, system.size() - 1), GetSystemDir());
    EXPECT_EQ(windows.substr(0, windows.size() - 1), GetWindowsDir());
    EXPECT_EQ(&LoadModuleLibrary, SystemLibraryLoader);
}

// The settings and the directories are read once per process, so each
// scenario runs in a probe process of its own.
class LoaderProcessTest : public LoaderTest {
protected:
    void SetUp() override {
        QLMConfig::SetDefaultConfigDir(QLMConfig::kDefaultConfigDirText);
        storeFile_ = std::wstring(QLMConfig::DefaultConfigDir()) + L"8001.dat";
        DeleteFileW(storeFile_.c_str());
    }
    void TearDown() override {
        DeleteFileW(storeFile_.c_str());
        LoaderTest::TearDown();
    }

    Lines RunProbe(const std::wstring& args) {
        std::wstring out = scratch_.Path() + L"probe" + std::to_wstring(++runs_) + L".txt";
        std::wstring exe = TestBinDir() + L"wexo_loader_probe.exe";
        std::wstring commandLine = L"\"" + exe + L"\" \"" + out + L"\" " + args;
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &si, &pi)) {
            ADD_FAILURE() << "probe did not start: " << GetLastError();
            return {};
        }
        WaitForSingleObject(pi.hProcess, 60000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return ReadLines(out);
    }

    ScratchDir scratch_;
    std::wstring storeFile_;
    int runs_ = 0;
};

TEST_F(LoaderProcessTest, SelfProtectionDecidesWhetherSuiteModulesAreVerified) {
    std::wstring exeDir = TestBinDir();
    std::wstring signedPath = PlaceSigned(exeDir, L"WexoSigned.dll");
    PlaceTampered(exeDir, L"WexoTampered.dll");
    std::wstring unsignedPath = Place(exeDir, L"WexoUnsigned.dll");
    std::wstring systemPath = Place(SystemDirectory(), L"WexoUnsignedSystem.dll");
    const std::wstring loads =
        L"load WexoSigned.dll 0 load WexoTampered.dll 0 load WexoUnsigned.dll 0 "
        L"load WexoUnsignedSystem.dll 1";

    ASSERT_EQ(Lines{"set"}, RunProbe(L"protect 1"));
    EXPECT_EQ((Lines{"loaded " + Narrow(signedPath), "null", "null",
                     "loaded " + Narrow(systemPath)}),
              RunProbe(loads));

    ASSERT_EQ(Lines{"set"}, RunProbe(L"protect 0"));
    EXPECT_EQ((Lines{"loaded " + Narrow(signedPath), "loaded " + Narrow(exeDir) + "WexoTampered.dll",
                     "loaded " + Narrow(unsignedPath), "loaded " + Narrow(systemPath)}),
              RunProbe(loads));

    // No store file: self-protection is off.
    DeleteFileW(storeFile_.c_str());
    EXPECT_EQ("loaded " + Narrow(unsignedPath), RunProbe(L"load WexoUnsigned.dll 0").at(0));
}

// The first load of a process reads the setting, whatever it loads: a change
// of the store afterwards is not seen within the process.
TEST_F(LoaderProcessTest, TheSettingIsAskedAtTheFirstLoadOfAnyKind) {
    Place(TestBinDir(), L"WexoUnsigned.dll");
    Place(SystemDirectory(), L"WexoUnsignedSystem.dll");
    struct Case {
        const wchar_t* firstLoad;
        const char* firstResult;
    } cases[] = {
        {L"load Missing.dll 0", "null"},
        {L"load Missing.dll 1", "null"},
        {L"load WexoUnsignedSystem.dll 1", nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Lines{"set"}, RunProbe(L"protect 1"));
        Lines lines = RunProbe(std::wstring(c.firstLoad) + L" protect 0 load WexoUnsigned.dll 0");
        ASSERT_EQ(3u, lines.size()) << Narrow(c.firstLoad);
        if (c.firstResult) EXPECT_EQ(c.firstResult, lines[0]) << Narrow(c.firstLoad);
        EXPECT_EQ("set", lines[1]);
        EXPECT_EQ("null", lines[2]) << Narrow(c.firstLoad) << ": the later 0 must not be seen";
    }
}

TEST_F(LoaderProcessTest, AFailedDirectoryReadIsNeverRetried) {
    EXPECT_EQ(Lines{"(empty) reads=1"}, RunProbe(L"dirs-once"));
}

}  // namespace
