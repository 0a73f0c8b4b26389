#include <gtest/gtest.h>

#include <shlwapi.h>

#include <string>
#include <vector>

#include "RepairFixture.h"
#include "service/OnlineReporter.h"
#include "service/RepairRun.h"
#include "service/ServiceHelpers.h"

using namespace wexotest;

namespace {

using Lines = std::vector<std::string>;

class RestoreTest : public RepairFixture {
protected:
    struct Case {
        const wchar_t* main;    // nullptr: missing
        const wchar_t* backup;  // nullptr: missing
        const wchar_t* after;   // nullptr: still missing
    };
    // One restore per row, from fresh records holding only that value.
    void CheckRestore(const wchar_t* mainName, const wchar_t* backupName,
                      std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Talvo");
            SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\TalvoBack");
            if (c.main) SetMain(mainName, c.main);
            if (c.backup) SetBackup(backupName, c.backup);
            RestoreRegistryFromBackup();
            std::wstring text;
            bool present = GetMain(mainName, &text);
            std::string row = Narrow(c.main ? c.main : L"(none)") + " / " +
                              Narrow(c.backup ? c.backup : L"(none)");
            EXPECT_EQ(c.after != nullptr, present) << row;
            if (c.after) EXPECT_EQ(c.after, text) << row;
        }
    }
};

TEST_F(RestoreTest, FullBackupFillsAnEmptyMainRecord) {
    const std::pair<const wchar_t*, const wchar_t*> values[] = {
        {L"InstallDir", L"C:\\Apps\\Suite"}, {L"Version", L"3.0.0.3971"}, {L"INSTLANG", L"2052"},
        {L"InstallDate", L"2015-01-06"}, {L"SupplyID", L"2002"}, {L"VirusTime", L"2015-01-06"}};
    for (auto& v : values) SetBackup(v.first, v.second);
    EnsureOnlineReporter();
    RestoreRegistryFromBackup();
    for (auto& v : values) {
        std::wstring text;
        EXPECT_TRUE(GetMain(v.first, &text)) << Narrow(v.first);
        EXPECT_EQ(v.second, text) << Narrow(v.first);
    }
    EXPECT_EQ(L"", g_onlineReporter->Reasons());
    EXPECT_TRUE(Trace().empty());
}

TEST_F(RestoreTest, ValuesOneToFourAlwaysOverwriteEvenWithEmptyText) {
    SetMain(L"InstallDir", L"C:\\Old");
    SetMain(L"InstallDate", L"2014-01-01");
    SetBackup(L"InstallDir", L"C:\\New");
    SetBackup(L"InstallDate", L"");
    SetBackup(L"Version", L"3.0.0.4000");
    RestoreRegistryFromBackup();
    std::wstring text;
    ASSERT_TRUE(GetMain(L"InstallDir", &text));
    EXPECT_EQ(L"C:\\New", text);
    ASSERT_TRUE(GetMain(L"InstallDate", &text));
    EXPECT_EQ(L"", text);
    EXPECT_FALSE(GetMain(L"INSTLANG", &text));
}

TEST_F(RestoreTest, SupplyIdGoesOnlyIntoAnEmptyPlace) {
    // Written as "SupplyId" in the main record: value names ignore case.
    CheckRestore(L"SupplyId", L"SupplyID",
                 {{L"1001", L"2002", L"1001"}, {nullptr, L"2002", L"2002"}, {L"", L"2002", L"2002"},
                  {L"", L"", L""}, {nullptr, nullptr, nullptr}, {L"1001", nullptr, L"1001"}});
}

TEST_F(RestoreTest, VirusTimeOnlyMovesForward) {
    CheckRestore(L"VirusTime", L"VirusTime",
                 {{L"2015-01-07", L"2015-01-06", L"2015-01-07"},
                  {L"2014-12-31", L"2015-01-06", L"2015-01-06"},
                  {nullptr, L"2015-01-06", L"2015-01-06"},
                  {L"9", L"10", L"9"},                // ordinal: '1' < '9'
                  {L"2015", L"2015-01", L"2015-01"},  // a proper prefix is less
                  {L"2015-01", L"2015", L"2015-01"},
                  {L"abc", L"ABC", L"abc"},           // no case folding: 'A' < 'a'
                  {L"x", nullptr, L"x"},
                  {nullptr, L"", nullptr}});          // an empty backup text is never written
}

TEST_F(RestoreTest, MissingBackupAppendsReasonsOneAndTwoAndWritesNothing) {
    SetMain(L"InstallDir", L"C:\\Keep");
    EnsureOnlineReporter();
    RestoreRegistryFromBackup();
    EXPECT_EQ(L"reason=1reason=2", g_onlineReporter->Reasons());
    std::wstring text;
    ASSERT_TRUE(GetMain(L"InstallDir", &text));
    EXPECT_EQ(L"C:\\Keep", text);
    EXPECT_FALSE(GetMain(L"Version", &text));

    // An overlong backup value counts as missing; no reporter, no reason.
    ReleaseOnlineReporter();
    SetBackup(L"InstallDir", std::wstring(130, L'd'));
    RestoreRegistryFromBackup();
    ASSERT_TRUE(GetMain(L"InstallDir", &text));
    EXPECT_EQ(L"C:\\Keep", text);
}

// A 32-bit library on a 64-bit Windows keeps both records in the 32-bit view.
TEST_F(RestoreTest, RecordsLieInTheViewOfThe32BitProcess) {
    SetBackup(L"InstallDir", L"C:\\Apps\\Suite");
    RestoreRegistryFromBackup();
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Talvo\\Orvane", 0,
                            KEY_READ | KEY_WOW64_64KEY, &key);
    if (key) RegCloseKey(key);
    EXPECT_EQ(InWin64Prefix() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, rc);
}

class InstallFactsTest : public RepairFixture {};

TEST_F(InstallFactsTest, SupplyIdAndVersionComeFromTheirRecordsInOrder) {
    struct Case {
        const wchar_t *mainSupply, *backupSupply, *mainVersion, *backupVersion;
        const wchar_t *supply, *version;
    } cases[] = {
        {L"1001", L"2002", L"3.0.0.1", L"3.0.0.2", L"1001", L"3.0.0.2"},
        {L"", L"2002", L"3.0.0.1", nullptr, L"", L"3.0.0.1"},  // empty main wins
        {nullptr, L"2002", nullptr, nullptr, L"2002", L"3.0.0.3971"},
        {nullptr, nullptr, nullptr, L"3.0.0.2", L"55555", L"3.0.0.2"},
    };
    for (const Case& c : cases) {
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Talvo");
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\TalvoBack");
        if (c.mainSupply) SetMain(L"SupplyId", c.mainSupply);
        if (c.backupSupply) SetBackup(L"SupplyId", c.backupSupply);
        if (c.mainVersion) SetMain(L"Version", c.mainVersion);
        if (c.backupVersion) SetBackup(L"Version", c.backupVersion);
        g_supplyId = L"stale";
        g_productVersion = L"stale";
        LoadInstallFacts();
        EXPECT_EQ(c.supply, g_supplyId);
        EXPECT_EQ(c.version, g_productVersion);
    }
}

TEST_F(InstallFactsTest, CompetitorCodePrefersThe360Tray) {
    ScratchDir dir;
    g_competitorCode = 7;
    LoadInstallFacts();
    EXPECT_EQ(0, g_competitorCode);
    {
        IdleProcess kxeTray(dir.Path(), L"kxetray.exe");
        LoadInstallFacts();
        EXPECT_EQ(2, g_competitorCode);
        IdleProcess tray360(dir.Path(), L"360tray.exe");
        LoadInstallFacts();
        EXPECT_EQ(1, g_competitorCode);
    }
}

class StagedRepairTest : public RepairFixture {
protected:
    void SetUp() override {
        RepairFixture::SetUp();
        WriteBackupRecord();
        g_productVersion = kVersion;
        MakeDirs(ProgramDir());
    }
    // The folders of the staged entries, without any entry in them.
    void MakeStageFolders() {
        for (const wchar_t* sub : {L"KRSysFixer", L"Skins\\Default",
                                   L"plugins\\qlmmainframeplugins", L"drivers"})
            MakeDirs(ProgramDir() + sub);
    }
    Lines MoveLines() const {
        Lines lines = Trace();
        // Enter, opening line, ten moves, End.
        if (lines.size() != 13) return lines;
        return Lines(lines.begin() + 2, lines.end() - 1);
    }
};

TEST_F(StagedRepairTest, AllStagedEntriesMoveIntoPlace) {
    StageAll();
    EnsureOnlineReporter();
    EXPECT_EQ(1, RepairProductFiles());
    EXPECT_EQ(ProgramDir(), g_programDir);
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(PathExists(ProgramDir() + kFinalNames[i])) << Narrow(kFinalNames[i]);
        EXPECT_FALSE(PathExists(ProgramDir() + kStagedNames[i])) << Narrow(kStagedNames[i]);
    }
    EXPECT_TRUE(PathExists(ProgramDir() + L"qlmantivirus\\signatures.db"));
    Lines expected = {"Enter Our Rename file\n"};
    for (int i = 0; i < 11; ++i) expected.push_back(kAnyMoveLine);
    expected.push_back("End Our Rename file\n");
    ExpectTrace(expected, Trace());
    EXPECT_EQ(L"", g_onlineReporter->Reasons());
}

TEST_F(StagedRepairTest, NothingStagedGivesReasonFourOnly) {
    MakeStageFolders();
    EnsureOnlineReporter();
    EXPECT_EQ(1, RepairProductFiles());
    Lines expected(10, "MoveFile err=2");
    EXPECT_EQ(expected, MoveLines());
    EXPECT_EQ(L"reason=4,path=" + ProgramDir() + L"OrvaneTray1.exe", g_onlineReporter->Reasons());
}

TEST_F(StagedRepairTest, StagedTrayThatCannotMoveGivesReasonThree) {
    StageAll();
    MakeDirs(ProgramDir() + L"OrvaneTray.exe");  // a folder under the final name
    EnsureOnlineReporter();
    EXPECT_EQ(1, RepairProductFiles());
    Lines moves = MoveLines();
    ASSERT_EQ(10u, moves.size());
    EXPECT_EQ("MoveFile err=183", moves[1]);
    EXPECT_EQ(L"MoveFile err=183 reason=3", g_onlineReporter->Reasons());
    EXPECT_TRUE(PathExists(ProgramDir() + L"OrvaneTray1.exe"));
}

TEST_F(StagedRepairTest, ServiceProgramFailureAfterTrayMoveGivesReasonFive) {
    StageAll();
    DeleteFileW((ProgramDir() + L"OrvaneSvc1.exe").c_str());
    WriteTextFile(ProgramDir() + L"Orvane.exe", "already there");
    EnsureOnlineReporter();
    EXPECT_EQ(1, RepairProductFiles());
    Lines moves = MoveLines();
    ASSERT_EQ(10u, moves.size());
    EXPECT_EQ("MoveFile err=183", moves[0]);  // the final name exists: both stay
    EXPECT_EQ("MoveFile err=2", moves[4]);
    EXPECT_EQ(L"MoveFile err=2 reason=5", g_onlineReporter->Reasons());
    EXPECT_TRUE(PathExists(ProgramDir() + L"Orvane1.exe"));
    EXPECT_EQ("already there", ReadTextFile(ProgramDir() + L"Orvane.exe"));
    EXPECT_TRUE(PathExists(ProgramDir() + L"QLASoftmgr.exe"));  // later moves still made
}

TEST_F(StagedRepairTest, WithoutReporterFailuresOnlyTrace) {
    // Without the subfolders the moves into them fail with 3 (path not found).
    EXPECT_EQ(1, RepairProductFiles());
    EXPECT_EQ((Lines{"MoveFile err=2", "MoveFile err=2", "MoveFile err=3", "MoveFile err=2",
                     "MoveFile err=2", "MoveFile err=2", "MoveFile err=2", "MoveFile err=3",
                     "MoveFile err=3", "MoveFile err=3"}),
              MoveLines());
    EXPECT_EQ(nullptr, g_onlineReporter);
}

TEST_F(StagedRepairTest, PresentTrayStopsAfterTheOpening) {
    StageAll();
    WriteTextFile(ProgramDir() + L"OrvaneTray.exe", "tray");
    EXPECT_EQ(0, RepairProductFiles());
    ExpectTrace({"Enter Our Rename file\n", kAnyMoveLine}, Trace());
    EXPECT_TRUE(PathExists(ProgramDir() + L"Orvane1.exe"));
}

TEST_F(StagedRepairTest, ProgramDirectoryFromTheInstallDirectory) {
    wchar_t programFiles[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ProgramFiles%", programFiles, MAX_PATH);
    struct Case {
        const wchar_t* installDir;  // nullptr: missing in both records
        std::wstring programDir;
    } cases[] = {
        {L"C:\\Apps\\Suite", L"C:\\Apps\\Suite\\3.0.0.3971\\"},
        {L"C:\\Apps\\Suite\\", L"C:\\Apps\\Suite\\3.0.0.3971\\"},
        {L"", L"3.0.0.3971\\"},
        {nullptr, std::wstring(programFiles) + L"\\Talvo\\Orvane3.0\\Orvane\\3.0.0.3971\\"},
    };
    for (const Case& c : cases) {
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Talvo");
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\TalvoBack");
        if (c.installDir) SetBackup(L"InstallDir", c.installDir);
        g_programDir.clear();
        RepairProductFiles();
        EXPECT_EQ(c.programDir, g_programDir) << Narrow(c.installDir ? c.installDir : L"(none)");
    }
}

class ServiceMainTest : public RepairFixture {
protected:
    void SetUp() override {
        RepairFixture::SetUp();
        WriteBackupRecord();
        MakeDirs(ProgramDir());
        shell_.reset(new StandInShell(shellDir_.Path(), L"explorer.exe"));
    }
    void TearDown() override {
        shell_.reset();
        RepairFixture::TearDown();
    }
    ScratchDir shellDir_;
    std::unique_ptr<StandInShell> shell_;
    Lines RepairedTrace() const {
        Lines lines = {"enter svchost ServiceMain.\n", "Enter Our Rename file\n"};
        for (int i = 0; i < 11; ++i) lines.push_back(kAnyMoveLine);
        lines.push_back("End Our Rename file\n");
        std::wstring installDir = InstallDir();
        lines.push_back("start 1004 report.\n");
        lines.push_back(Narrow(installDir.substr(0, installDir.size() - 1)));
        lines.push_back("data report 3 ----  svchost fix success");
        lines.push_back("call 38 report.\n");
        lines.push_back("Leave ServiceMain\n");
        return lines;
    }
};

TEST_F(ServiceMainTest, MissingTrayIsRepairedAndReported) {
    StageAll();
    PlaceOnlineReportLibrary();
    SetMain(L"SupplyId", L"1001");
    ServiceMain(0, nullptr);
    ExpectTrace(RepairedTrace(), Trace());
    EXPECT_TRUE(PathExists(ProgramDir() + L"OrvaneTray.exe"));
    EXPECT_EQ(nullptr, g_onlineReporter);
    Lines calls = OnlineReportCalls();
    ASSERT_EQ(18u, calls.size()) << ::testing::PrintToString(calls);
    EXPECT_EQ("slot 1 1", calls[4]);  // started in the user's session before the report
    EXPECT_EQ("slot 2 \"\"", calls[6]);
    std::wstring record = ProgramDir() + L"OrvaneTray.exe.started.txt";
    for (int i = 0; i < 300 && ReadTextFile(record).empty(); ++i) Sleep(10);
    EXPECT_EQ("cmdline=" + Narrow(ProgramDir()) + "OrvaneTray.exe\nflags=1\nshow=0\n",
              ReadTextFile(record));
    EXPECT_EQ("slot 3 \"1001\"", calls[8]);
    EXPECT_EQ("slot 4 \"3.0.0.3971\"", calls[10]);
    EXPECT_EQ("unload", calls.back());
    std::wstring text;
    ASSERT_TRUE(GetMain(L"InstallDir", &text));
    EXPECT_EQ(InstallDir(), text);
}

TEST_F(ServiceMainTest, PresentTrayRunningGivesFourLinesAndKeepsTheReporter) {
    WriteTextFile(ProgramDir() + L"OrvaneTray.exe", "tray");
    IdleProcess tray(ProgramDir() + L"run", L"OrvaneTray.exe");
    ServiceMain(3, nullptr);
    ExpectTrace({"enter svchost ServiceMain.\n", "Enter Our Rename file\n", kAnyMoveLine,
                 "file is normal ,do't need svc fix"},
                Trace());
    ASSERT_NE(nullptr, g_onlineReporter);
    EXPECT_TRUE(OnlineReportCalls().empty());
}

TEST_F(ServiceMainTest, PresentTrayNotRunningIsStartedWithoutReport) {
    Stage(L"OrvaneTray.exe");
    PlaceOnlineReportLibrary();
    ServiceMain(0, nullptr);
    ExpectTrace({"enter svchost ServiceMain.\n", "Enter Our Rename file\n", kAnyMoveLine,
                 "file is normal ,do't need svc fix"},
                Trace());
    for (int i = 0; i < 300 && !IsProcessRunning(L"OrvaneTray.exe"); ++i) Sleep(10);
    EXPECT_TRUE(IsProcessRunning(L"OrvaneTray.exe"));
    EXPECT_TRUE(OnlineReportCalls().empty());
    ASSERT_NE(nullptr, g_onlineReporter);
}

TEST_F(ServiceMainTest, ReasonsOfAnUnrepairedCallTravelWithTheNextRepair) {
    PlaceOnlineReportLibrary();
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\TalvoBack");
    SetMain(L"InstallDir", InstallDir());
    WriteTextFile(ProgramDir() + L"OrvaneTray.exe", "tray");
    IdleProcess tray(ProgramDir() + L"run", L"OrvaneTray.exe");
    wchar_t* argv[] = {const_cast<wchar_t*>(L"Wexo"), nullptr};
    ServiceMain(1, argv);
    ASSERT_NE(nullptr, g_onlineReporter);
    EXPECT_EQ(L"reason=1reason=2", g_onlineReporter->Reasons());

    DeleteFileW((ProgramDir() + L"OrvaneTray.exe").c_str());
    Stage(L"OrvaneTray1.exe");
    ServiceMain(0, nullptr);
    EXPECT_EQ(nullptr, g_onlineReporter);
    Lines calls = OnlineReportCalls();
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ("slot 2 \"reason=1reason=2reason=1reason=2MoveFile err=2 reason=5\"", calls[6]);
}

// The real library, loaded as the service host loads it, through its export.
TEST_F(ServiceMainTest, ExportedServiceMainRunsTheRoad) {
    StageAll();
    PlaceOnlineReportLibrary();
    HMODULE library = LoadLibraryW((TestBinDir() + L"..\\bin\\Wexo.dll").c_str());
    ASSERT_NE(nullptr, library) << GetLastError();
    using ServiceMainFn = void(WINAPI*)(DWORD, LPWSTR*);
    auto entry = reinterpret_cast<ServiceMainFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "ServiceMain")));
    ASSERT_NE(nullptr, entry);
    entry(0, nullptr);
    FreeLibrary(library);
    ExpectTrace(RepairedTrace(), Trace());
    EXPECT_TRUE(PathExists(ProgramDir() + L"OrvaneTray.exe"));
    EXPECT_EQ("unload", OnlineReportCalls().back());
}

}  // namespace
