#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RepairFixture.h"
#include "service/OnlineReporter.h"
#include "service/RepairRun.h"
#include "service/ServiceSeam.h"
#include "service/UserSessionLaunch.h"

using namespace wexotest;

namespace {

DWORD HandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

class LaunchTest : public RepairFixture {
protected:
    void SetUp() override {
        RepairFixture::SetUp();
        tray_ = dir_.Path() + L"OrvaneTray.exe";
        CopyFileW((TestBinDir() + L"wexo_idle.exe").c_str(), tray_.c_str(), FALSE);
        EnsureOnlineReporter();
        passes_ = 0;
        onPause_ = nullptr;
    }
    void TearDown() override {
        KillProcessesNamed(L"OrvaneTray.exe");
        RepairFixture::TearDown();
    }

    // The tray's own record of how it was started; "" when it did not start.
    std::string TrayStartRecord() const {
        std::wstring record = tray_ + L".started.txt";
        for (int i = 0; i < 300 && !PathExists(record); ++i) Sleep(10);
        return ReadTextFile(record);
    }

    // Calls the launch and checks that it leaves no handle open.
    int Launch(const std::wstring& path) {
        DWORD before = HandleCount();
        int result = LaunchInUserSession(path);
        EXPECT_EQ(before, HandleCount()) << "handles left open";
        return result;
    }

    std::wstring Reasons() const { return g_onlineReporter->Reasons(); }

    static BOOL WINAPI NoUserToken(ULONG, HANDLE*) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    static HANDLE WINAPI NoSnapshot(DWORD, DWORD) { return INVALID_HANDLE_VALUE; }
    static HANDLE WINAPI NoProcess(DWORD, BOOL, DWORD) { return nullptr; }
    static BOOL WINAPI NoProcessToken(HANDLE, DWORD, HANDLE*) { return FALSE; }
    static BOOL WINAPI NoLinkedToken(HANDLE, TOKEN_INFORMATION_CLASS, void*, DWORD, DWORD*) {
        ++linkedTokenQueries_;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static void CountPause() {
        ++passes_;
        if (onPause_) onPause_();
    }

    ScratchDir dir_;
    std::wstring tray_;
    static int passes_;
    static int linkedTokenQueries_;
    static void (*onPause_)();
};
int LaunchTest::passes_ = 0;
int LaunchTest::linkedTokenQueries_ = 0;
void (*LaunchTest::onPause_)() = nullptr;

TEST_F(LaunchTest, StartsTheProgramHiddenWithItsPathAsCommandLine) {
    StandInShell shell(dir_.Path() + L"shell\\", L"explorer.exe");
    EXPECT_EQ(1, Launch(tray_));
    EXPECT_EQ("cmdline=" + Narrow(tray_) + "\nflags=1\nshow=0\n", TrayStartRecord());
    EXPECT_EQ(L"", Reasons());
}

TEST_F(LaunchTest, ParentFoundThroughAChildAndTheNameAnywhereInItsPath) {
    StandInShell shell(dir_.Path() + L"shell\\", L"myexplorer.exe");
    EXPECT_EQ(1, Launch(tray_));
    EXPECT_NE("", TrayStartRecord());
}

TEST_F(LaunchTest, SearchGoesOnUntilTheShellHasStartedAProcess) {
    static ScratchDir* dir = &dir_;
    static std::unique_ptr<StandInShell> lateShell;
    onPause_ = [] {
        if (passes_ == 2) lateShell.reset(new StandInShell(dir->Path() + L"shell\\", L"explorer.exe"));
    };
    GetServiceSeam().pauseBetweenShellSearches = &CountPause;
    EXPECT_EQ(1, LaunchInUserSession(tray_));
    EXPECT_EQ(2, passes_);
    EXPECT_NE("", TrayStartRecord());
    lateShell.reset();
}

TEST_F(LaunchTest, ParentInfoOfAChildNamesTheShellInDeviceForm) {
    IdleProcess child(dir_.Path(), L"probe.exe");
    wchar_t image[MAX_PATH] = {};
    DWORD parent = 0xdeadbeef;
    EXPECT_EQ(1, GetParentProcessInfo(GetCurrentProcessId(), image, MAX_PATH, &parent));
    DWORD ourParent = parent;
    EXPECT_NE(0xdeadbeefu, ourParent);

    // A process id that names nothing: parent 0, buffer untouched.
    wcscpy(image, L"poison");
    parent = 0xdeadbeef;
    EXPECT_EQ(1, GetParentProcessInfo(0xFFFFFFF0u, image, MAX_PATH, &parent));
    EXPECT_EQ(0u, parent);
    EXPECT_EQ(std::wstring(L"poison"), image);
    EXPECT_EQ(1, GetParentProcessInfo(0xFFFFFFF0u, image, MAX_PATH, nullptr));

    // The test program's child has this process as its parent.
    image[0] = 0;
    EXPECT_EQ(1, GetParentProcessInfo(child.Id(), image, MAX_PATH, &parent));
    EXPECT_EQ(GetCurrentProcessId(), parent);
    std::wstring path = image;
    EXPECT_EQ(0u, path.find(L"\\Device\\")) << Narrow(path);
    EXPECT_NE(std::wstring::npos, path.find(L"service_tests.exe")) << Narrow(path);
}

TEST_F(LaunchTest, FallbackThroughTheExplorerToken) {
    StandInShell shell(dir_.Path() + L"shell\\", L"explorer.exe");
    GetServiceSeam().wtsQueryUserToken = &NoUserToken;
    EXPECT_EQ(1, Launch(tray_));
    EXPECT_NE("", TrayStartRecord());
    EXPECT_EQ(L"", Reasons());
}

TEST_F(LaunchTest, FallbackFailuresGiveTheirReasonsAndStartNothing) {
    struct Case {
        const char* what;
        const wchar_t* shellName;
        void (*force)(ServiceSeam&);
        const wchar_t* reason;
    } cases[] = {
        {"snapshot fails", L"explorer.exe",
         [](ServiceSeam& s) { s.createToolhelp32Snapshot = &NoSnapshot; }, L"reason=6"},
        // Wine's own explorer.exe runs in the prefix too: ended for this row.
        {"no explorer.exe in the session", L"myexplorer.exe",
         [](ServiceSeam&) { KillProcessesNamed(L"explorer.exe"); }, L"reason=7"},
        {"explorer cannot be opened", L"explorer.exe",
         [](ServiceSeam& s) { s.openExplorerProcess = &NoProcess; }, L"reason=8"},
        {"its token cannot be opened", L"explorer.exe",
         [](ServiceSeam& s) { s.openProcessToken = &NoProcessToken; }, L"reason=9"},
    };
    for (const Case& c : cases) {
        StandInShell shell(dir_.Path() + L"shell\\", c.shellName);
        ResetServiceSeam();
        GetServiceSeam().wtsQueryUserToken = &NoUserToken;
        c.force(GetServiceSeam());
        EXPECT_EQ(0, Launch(tray_)) << c.what;
        EXPECT_EQ(c.reason, Reasons()) << c.what;
        EXPECT_FALSE(PathExists(tray_ + L".started.txt")) << c.what;
        ReleaseOnlineReporter();
        EnsureOnlineReporter();
    }
}

TEST_F(LaunchTest, WithoutReporterFailuresLeaveNoTrace) {
    StandInShell shell(dir_.Path() + L"shell\\", L"explorer.exe");
    ReleaseOnlineReporter();
    GetServiceSeam().wtsQueryUserToken = &NoUserToken;
    GetServiceSeam().openProcessToken = &NoProcessToken;
    EXPECT_EQ(0, Launch(tray_));
    ResetServiceSeam();
    EXPECT_EQ(1, Launch(dir_.Path() + L"missing.exe"));
    EXPECT_EQ(nullptr, g_onlineReporter);
}

TEST_F(LaunchTest, TokenWithoutLinkedTokenIsDuplicated) {
    StandInShell shell(dir_.Path() + L"shell\\", L"explorer.exe");
    linkedTokenQueries_ = 0;
    GetServiceSeam().getTokenInformation = &NoLinkedToken;
    EXPECT_EQ(1, Launch(tray_));
    EXPECT_EQ(1, linkedTokenQueries_);
    EXPECT_NE("", TrayStartRecord());
}

TEST_F(LaunchTest, FailedStartIsAReasonAndStillOne) {
    StandInShell shell(dir_.Path() + L"shell\\", L"explorer.exe");
    EXPECT_EQ(1, Launch(dir_.Path() + L"missing.exe"));
    EXPECT_EQ(L"CreateProcessAsUser err=2.", Reasons());
}

}  // namespace
