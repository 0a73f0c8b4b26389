#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RepairFixture.h"
#include "service/OnlineReporter.h"

using namespace wexotest;

namespace {

using Lines = std::vector<std::string>;

class OnlineReportTest : public RepairFixture {
protected:
    void SetUp() override {
        RepairFixture::SetUp();
        g_productVersion = kVersion;
        g_supplyId = L"1001";
        g_competitorCode = 2;
        MakeDirs(ProgramDir());
    }

    static DWORD forcedTicks_;
    static DWORD WINAPI ForcedTicks() { return forcedTicks_; }

    // The calls the stand-in saw for one send, with the given slot values.
    static Lines SendCalls(int runKind, bool tray, const std::string& reasons,
                           const std::string& supplyId, const std::string& version, int competitor) {
        return {"load",
                "export", "slot 0 " + std::to_string(runKind),
                "export", std::string("slot 1 ") + (tray ? "1" : "0"),
                "export", "slot 2 \"" + reasons + "\"",
                "export", "slot 3 \"" + supplyId + "\"",
                "export", "slot 4 \"" + version + "\"",
                "export", "slot 5 " + std::to_string(competitor),
                "export", "slot 6 0",
                "export", "slot 8"};
    }
};
DWORD OnlineReportTest::forcedTicks_ = 0;

TEST_F(OnlineReportTest, SendPushesEverySlotInOrderAndClearsTheReasons) {
    PlaceOnlineReportLibrary();
    for (int i = 0; i < 5; ++i) WriteTextFile(ProgramDir() + L"f" + std::to_wstring(i), "x");
    for (int i = 0; i < 2; ++i) {
        std::wstring hidden = ProgramDir() + L"h" + std::to_wstring(i);
        WriteTextFile(hidden, "x");
        SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
    }
    MakeDirs(ProgramDir() + L"sub");
    forcedTicks_ = 600000;
    GetServiceSeam().getTickCount = &ForcedTicks;

    EnsureOnlineReporter();
    g_onlineReporter->AppendReason(L"reason=1");
    g_onlineReporter->AppendReason(L"reason=2");
    SendOnlineRepairReport(ProgramDir());

    EXPECT_EQ(SendCalls(2, false, "reason=1reason=2fileCount=5.", "1001", "3.0.0.3971", 2),
              OnlineReportCalls());
    EXPECT_EQ((Lines{"call 38 report.\n"}), Trace());
    EXPECT_EQ(L"", g_onlineReporter->Reasons());
    ReleaseOnlineReporter();
    EXPECT_EQ(nullptr, g_onlineReporter);
    Lines calls = OnlineReportCalls();
    EXPECT_EQ("unload", calls.back());
    wchar_t dllDir[MAX_PATH] = {L'?'};
    EXPECT_EQ(0u, GetDllDirectoryW(MAX_PATH, dllDir));
    EXPECT_EQ(L"", std::wstring(dllDir));
}

TEST_F(OnlineReportTest, RunKindFollowsTheTickCount) {
    struct Case {
        DWORD ticks;
        int runKind;
    } cases[] = {{0, 3}, {119999, 3}, {120000, 2}, {0xFFFFFFFFu, 2}};
    GetServiceSeam().getTickCount = &ForcedTicks;
    for (const Case& c : cases) {
        PlaceOnlineReportLibrary();
        forcedTicks_ = c.ticks;
        EnsureOnlineReporter();
        SendOnlineRepairReport(ProgramDir());
        ReleaseOnlineReporter();
        Lines calls = OnlineReportCalls();
        ASSERT_GE(calls.size(), 3u) << c.ticks;
        EXPECT_EQ("slot 0 " + std::to_string(c.runKind), calls[2]) << c.ticks;
    }
}

TEST_F(OnlineReportTest, RunningTrayAddsNoFileCount) {
    PlaceOnlineReportLibrary();
    ScratchDir elsewhere;
    IdleProcess tray(elsewhere.Path(), L"OrvaneTray.exe");
    EnsureOnlineReporter();
    SendOnlineRepairReport(ProgramDir());
    ReleaseOnlineReporter();
    Lines calls = OnlineReportCalls();
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ("slot 1 1", calls[4]);
    EXPECT_EQ("slot 2 \"\"", calls[6]);
}

TEST_F(OnlineReportTest, MissingReporterIsCreatedAndSaysSo) {
    PlaceOnlineReportLibrary();
    ASSERT_EQ(nullptr, g_onlineReporter);
    SendOnlineRepairReport(ProgramDir());
    ASSERT_NE(nullptr, g_onlineReporter);
    ReleaseOnlineReporter();
    Lines calls = OnlineReportCalls();
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ("slot 2 \"object not initialedfileCount=0.\"", calls[6]);
}

TEST_F(OnlineReportTest, NoLibraryMeansNoTraceAndNoSend) {
    EnsureOnlineReporter();
    g_onlineReporter->AppendReason(L"reason=7");
    SendOnlineRepairReport(ProgramDir());
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(L"reason=7fileCount=0.", g_onlineReporter->Reasons());
    EXPECT_FALSE(g_onlineReporter->IsLoaded());
    wchar_t dllDir[MAX_PATH] = {L'?'};
    GetDllDirectoryW(MAX_PATH, dllDir);
    EXPECT_EQ(L"", std::wstring(dllDir));
}

TEST_F(OnlineReportTest, LibraryWithoutExportTracesButSendsNothing) {
    PlaceOnlineReportLibrary(false);
    EnsureOnlineReporter();
    SendOnlineRepairReport(ProgramDir());
    EXPECT_EQ((Lines{"call 38 report.\n"}), Trace());
    EXPECT_EQ(L"fileCount=0.", g_onlineReporter->Reasons());
    ReleaseOnlineReporter();
    EXPECT_EQ((Lines{"load", "unload"}), OnlineReportCalls());
}

// A library whose export hands out no object must not crash the service
// host: those slot calls are skipped.
TEST_F(OnlineReportTest, ExportWithoutObjectIsSkipped) {
    PlaceOnlineReportLibrary();
    SetEnvironmentVariableW(L"WEXO_REPORT_NULL", L"1");
    EnsureOnlineReporter();
    SendOnlineRepairReport(ProgramDir());
    SetEnvironmentVariableW(L"WEXO_REPORT_NULL", nullptr);
    EXPECT_EQ(L"", g_onlineReporter->Reasons());
    ReleaseOnlineReporter();
    Lines calls = OnlineReportCalls();
    Lines expected = {"load"};
    for (int i = 0; i < 8; ++i) expected.push_back("export");
    expected.push_back("unload");
    EXPECT_EQ(expected, calls);
}

TEST_F(OnlineReportTest, LoadSetsTheDllDirectoryToTheReportFolder) {
    PlaceOnlineReportLibrary();
    OnlineReporter reporter;
    EXPECT_FALSE(reporter.Load(L""));
    ASSERT_TRUE(reporter.Load(ReportFolder()));
    EXPECT_TRUE(reporter.IsLoaded());
    wchar_t dllDir[MAX_PATH] = {};
    GetDllDirectoryW(MAX_PATH, dllDir);
    std::wstring folder = ReportFolder();
    EXPECT_EQ(folder.substr(0, folder.size() - 1), std::wstring(dllDir));
    EXPECT_TRUE(reporter.Load(L"C:\\nowhere\\"));  // already loaded: no second load
    reporter.Unload();
    GetDllDirectoryW(MAX_PATH, dllDir);
    EXPECT_EQ(L"", std::wstring(dllDir));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"QLVXZipRpt.dll"));
}

TEST(OnlineReporterTest, ReasonsJoinWithoutSeparatorAndSendNeedsTheExport) {
    OnlineReporter reporter;
    EXPECT_FALSE(reporter.IsLoaded());
    reporter.AppendReason(L"MoveFile err=2 reason=5");
    reporter.AppendReason(L"");
    reporter.AppendReason(L"reason=6");
    EXPECT_EQ(L"MoveFile err=2 reason=5reason=6", reporter.Reasons());
    EXPECT_EQ(0, reporter.Send());
    EXPECT_EQ(L"MoveFile err=2 reason=5reason=6", reporter.Reasons());
}

}  // namespace
