// The installation repair report against the stand-in "QLLogicUtils.dll",
// which records every call it receives in "QLLogicUtils.calls.txt" beside
// itself; and the whole repaired run of ServiceMain with both reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "RepairFixture.h"
#include "TestSupport.h"
#include "service/InstallReport.h"
#include "service/RepairRun.h"
#include "service/ServiceSeam.h"

using namespace wexotest;

namespace {

const wchar_t kVersion[] = L"3.0.0.3971";
// A DLL directory that a report must not leave behind.
const wchar_t kPoisonDllDirectory[] = L"C:\\windows";

BOOL WINAPI ReportWindows10(OSVERSIONINFOW* info) {
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    return TRUE;
}

// Where a test puts the tray program.
enum class Tray { None, InProgramDir, InInstallDir };

std::wstring CurrentDllDirectory() {
    wchar_t buffer[MAX_PATH + 1];
    std::fill(buffer, buffer + MAX_PATH + 1, L'#');
    DWORD n = GetDllDirectoryW(MAX_PATH, buffer);
    return n < MAX_PATH ? std::wstring(buffer, n) : L"(too long)";
}

// A scratch folder holding the install folder "Orvane" and in it the program
// directory "3.0.0.3971"; unless `library` is empty, that fixture is copied
// there as "QLLogicUtils.dll".
class ScratchInstallation {
public:
    explicit ScratchInstallation(const std::wstring& library = L"QLLogicUtils.dll") {
        MakeDirs(ProgramDir());
        if (library.empty()) return;
        std::wstring from = TestBinDir() + library;
        EXPECT_TRUE(CopyFileW(from.c_str(), (ProgramDir() + L"QLLogicUtils.dll").c_str(), FALSE))
            << Narrow(from) << " error " << GetLastError();
    }

    std::wstring InstallDir() const { return root_.Path() + L"Orvane"; }
    std::wstring ProgramDir() const { return InstallDir() + L"\\" + kVersion + L"\\"; }

    void PlaceTray(Tray place) const {
        if (place == Tray::InProgramDir) WriteTextFile(ProgramDir() + L"OrvaneTray.exe", "tray");
        if (place == Tray::InInstallDir) WriteTextFile(InstallDir() + L"\\OrvaneTray.exe", "tray");
    }

    void SetRecord(bool withInstallDir, const wchar_t* version) const {
        if (withInstallDir)
            SetRegString(HKEY_LOCAL_MACHINE, kMainRecordKey, L"InstallDir", InstallDir());
        if (version) SetRegString(HKEY_LOCAL_MACHINE, kMainRecordKey, L"Version", version);
    }

    std::vector<std::string> CallLog() const {
        return ReadLines(ProgramDir() + L"QLLogicUtils.calls.txt");
    }

private:
    ScratchDir root_;
};

// The 35 values as the stand-in logs them, for a report in which nothing but
// the fixed values is set.
std::vector<std::string> BaseRecord() {
    std::vector<std::string> values(InstallRecordLoader::kValueCount, "0");
    values[0] = "2";
    values[6] = "\"win7\"";  // the test prefixes report Windows 6.1
    values[7] = InWin64Prefix() ? "1" : "0";
    values[23] = "\"\"";
    return values;
}

// The record of a repair that brought the tray program back, with the main
// record leading to it: build 3971, supply id 55555.
std::vector<std::string> RepairedRecord() {
    std::vector<std::string> values = BaseRecord();
    values[1] = "3971";
    values[2] = "1";
    values[3] = "3";
    values[5] = "55555";
    return values;
}

// Checks the stand-in's whole log for one send of `values`: loaded with the
// program directory (without its backslash) as DLL directory, the export
// asked before each of the slots 0 to 35 in order, freed at the end. Value 4,
// the seconds the gathering took, is taken as logged once it is a plausible
// count of seconds.
void ExpectReceived(const std::vector<std::string>& log, const std::wstring& programDir,
                    std::vector<std::string> values) {
    std::vector<std::string> expected = {
        "load", "dlldir \"" + Narrow(programDir.substr(0, programDir.size() - 1)) + "\""};
    const std::string slot4 = "slot 4 ";
    for (const std::string& line : log) {
        if (line.compare(0, slot4.size(), slot4) != 0) continue;
        int seconds = atoi(line.c_str() + slot4.size());
        EXPECT_TRUE(seconds >= 0 && seconds < 86400) << line;
        values[4] = line.substr(slot4.size());
    }
    for (size_t k = 0; k < values.size(); ++k) {
        expected.push_back("export");
        expected.push_back("slot " + std::to_string(k) + " " + values[k]);
    }
    expected.push_back("export");
    expected.push_back("slot 35 send");
    expected.push_back("unload");
    EXPECT_EQ(expected, log);
}

class InstallReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedProgramDir_ = g_programDir;
        savedVersion_ = g_productVersion;
        savedSupplyId_ = g_supplyId;
        SetDllDirectoryW(kPoisonDllDirectory);
    }

    void TearDown() override {
        g_programDir = savedProgramDir_;
        g_productVersion = savedVersion_;
        g_supplyId = savedSupplyId_;
        ResetServiceSeam();
        SetDllDirectoryW(nullptr);
        SetEnvironmentVariableW(L"WEXO_REPORT_NULL", nullptr);
    }

    void SendFrom(const std::wstring& programDir, const std::wstring& supplyId = L"55555") {
        g_programDir = programDir;
        g_productVersion = kVersion;
        g_supplyId = supplyId;
        SendInstallRepairReport();
    }

    ScratchRegistry registry_{{kMainRecordKey, kBackupRecordKey}};
    TraceCapture trace_;

private:
    std::wstring savedProgramDir_;
    std::wstring savedVersion_;
    std::wstring savedSupplyId_;
};

const std::wstring kUnreadableVersion(130, L'3');  // longer than a read takes

struct RecordCase {
    const char* name;
    bool installDirInRecord;       // main record's "InstallDir": the install folder
    const wchar_t* recordVersion;  // main record's "Version"; null: missing
    const wchar_t* supplyId;
    Tray tray;
    int buildNumber;      // value 1
    int installation;     // value 2
    int trayOutcome;      // value 3
    int supplyNumber;     // value 5
    int recordFoundTray;  // value 14
};

// clang-format off
const RecordCase kRecordCases[] = {
    {"record leads to tray", true, kVersion, L"55555", Tray::InProgramDir, 3971, 1, 3, 55555, 0},
    {"tray still missing", true, kVersion, L"55555", Tray::None, 3971, 3, 4, 55555, 0},
    {"version without a dot", true, L"3", L"55555", Tray::InProgramDir, 3, 3, 3, 55555, 0},
    // The empty text is read: the path tested is InstallDir\\OrvaneTray.exe.
    {"empty version, tray in program", true, L"", L"55555", Tray::InProgramDir, 0, 3, 3, 55555, 0},
    {"empty version, tray in install", true, L"", L"55555", Tray::InInstallDir, 0, 1, 4, 55555, 0},
    {"no version, tray in install", true, nullptr, L"55555", Tray::InInstallDir, 0, 1, 4, 55555, 1},
    {"no version, tray in program", true, nullptr, L"55555", Tray::InProgramDir, 0, 3, 3, 55555, 0},
    {"unreadable version, tray in install", true, kUnreadableVersion.c_str(), L"55555",
     Tray::InInstallDir, 0, 1, 4, 55555, 1},
    {"supply id without digits", true, kVersion, L"id55555", Tray::InProgramDir, 3971, 1, 3, 0, 0},
    {"supply id with sign", true, kVersion, L"  -12ab", Tray::InProgramDir, 3971, 1, 3, -12, 0},
    // Without "InstallDir" the path tested starts at the root of the current
    // drive, where no tray program lies; the failed read alone sets nothing.
    {"no install dir", false, kVersion, L"55555", Tray::InProgramDir, 3971, 3, 3, 55555, 0},
};
// clang-format on

TEST_F(InstallReportTest, RecordValuesFollowTheInstallation) {
    for (const RecordCase& row : kRecordCases) {
        SCOPED_TRACE(row.name);
        ScratchRegistry record({kMainRecordKey});
        ScratchInstallation installation;
        installation.SetRecord(row.installDirInRecord, row.recordVersion);
        installation.PlaceTray(row.tray);
        trace_.Clear();

        SendFrom(installation.ProgramDir(), row.supplyId);

        std::vector<std::string> values = BaseRecord();
        values[1] = std::to_string(row.buildNumber);
        values[2] = std::to_string(row.installation);
        values[3] = std::to_string(row.trayOutcome);
        values[5] = std::to_string(row.supplyNumber);
        values[14] = std::to_string(row.recordFoundTray);
        ExpectReceived(installation.CallLog(), installation.ProgramDir(), values);
        std::vector<std::string> expectedTrace = {
            "start 1004 report.\n", Narrow(installation.InstallDir()),
            row.trayOutcome == 3 ? "data report 3 ----  svchost fix success"
                                 : "data report 4 ----  svchost fix fail"};
        EXPECT_EQ(expectedTrace, trace_.Lines());
        EXPECT_EQ(L"", CurrentDllDirectory());
    }
}

TEST_F(InstallReportTest, OsNameComesFromTheReportedVersion) {
    // Windows 10 cannot be had from Wine for one executable: forced here.
    GetServiceSeam().getVersionEx = &ReportWindows10;
    ScratchInstallation installation;
    installation.SetRecord(true, kVersion);
    installation.PlaceTray(Tray::InProgramDir);

    SendFrom(installation.ProgramDir());

    std::vector<std::string> values = RepairedRecord();
    values[6] = "\"unknowntype\"";
    ExpectReceived(installation.CallLog(), installation.ProgramDir(), values);
}

TEST_F(InstallReportTest, LibraryFaultsSendNothingAndClearTheDllDirectory) {
    struct Case {
        const char* name;
        const wchar_t* library;  // fixture copied in as QLLogicUtils.dll
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"no library", L"", {}},
        {"library without the export", L"QLLogicUtilsNoExport.dll", {"load", "dlldir", "unload"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ScratchInstallation installation(row.library);
        installation.SetRecord(true, kVersion);
        installation.PlaceTray(Tray::InProgramDir);
        SetDllDirectoryW(kPoisonDllDirectory);
        trace_.Clear();

        SendFrom(installation.ProgramDir());

        std::vector<std::string> log = installation.CallLog();
        for (std::string& line : log) line = line.substr(0, line.find(' '));
        EXPECT_EQ(row.log, log);
        EXPECT_EQ(L"", CurrentDllDirectory());
        std::vector<std::string> expectedTrace = {"start 1004 report.\n",
                                                  Narrow(installation.InstallDir()),
                                                  "data report 3 ----  svchost fix success"};
        EXPECT_EQ(expectedTrace, trace_.Lines());
    }
}

TEST_F(InstallReportTest, ExportWithoutObjectSkipsEverySlot) {
    ScratchInstallation installation;
    SetEnvironmentVariableW(L"WEXO_REPORT_NULL", L"1");

    SendFrom(installation.ProgramDir());

    std::vector<std::string> log = installation.CallLog();
    ASSERT_EQ(39u, log.size());
    EXPECT_EQ("load", log.front());
    EXPECT_EQ(std::vector<std::string>(36, "export"),
              std::vector<std::string>(log.begin() + 2, log.end() - 1));
    EXPECT_EQ("unload", log.back());
}

TEST_F(InstallReportTest, InstallDirIsCutFromTheProgramDir) {
    struct Case {
        std::wstring programDir;
        std::vector<std::string> trace;
    };
    // None of these folders exists: the load fails quietly.
    const Case cases[] = {
        {L"C:\\Programs\\Orvane\\3.0.0.3971\\", {"start 1004 report.\n", "C:\\Programs\\Orvane"}},
        {L"C:\\Programs\\Orvane\\3.0.0.3971", {"start 1004 report.\n", "C:\\Programs\\Orvane"}},
        {L"C:\\Programs\\Orvane\\3.0.0.3971\\\\",
         {"start 1004 report.\n", "C:\\Programs\\Orvane\\3.0.0.3971"}},
        {L"3.0.0.3971\\", {"start 1004 report.\n", "3.0.0.3971"}},
        {L"3.0.0.3971", {}},  // no backslash at all: no report
        {L"", {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(Narrow(row.programDir));
        trace_.Clear();
        SendFrom(row.programDir);
        std::vector<std::string> lines = trace_.Lines();
        if (lines.size() > row.trace.size()) lines.resize(row.trace.size());  // outcome line
        EXPECT_EQ(row.trace, lines);
        EXPECT_EQ(row.trace.empty() ? 0u : 3u, trace_.Lines().size());
    }
}

TEST_F(InstallReportTest, RunDeletesTheRecordLoaderAndFreesTheLibrary) {
    ScratchInstallation installation;
    InstallReport report;

    report.Run(installation.InstallDir(), kVersion, L"55555");

    EXPECT_EQ(nullptr, report.RecordLoader());
    EXPECT_EQ(installation.ProgramDir(), report.ProgramDir());
    EXPECT_EQ(nullptr, GetModuleHandleW((installation.ProgramDir() + L"QLLogicUtils.dll").c_str()));
    EXPECT_EQ("unload", installation.CallLog().back());
}

TEST_F(InstallReportTest, CheckInstallationAlwaysAssignsTheRegistryVersion) {
    ScratchInstallation installation;
    installation.SetRecord(true, L"3.0.0.4000");
    InstallReport report;
    report.EnsureRecordLoader();

    EXPECT_FALSE(report.CheckInstallation());
    EXPECT_EQ(L"3.0.0.4000", report.RegistryVersion());
    EXPECT_EQ(0, report.RecordLoader()->Value(14));

    ScratchRegistry emptyRecord({kMainRecordKey});
    EXPECT_FALSE(report.CheckInstallation());
    EXPECT_EQ(L"", report.RegistryVersion());
}

TEST(InstallRecordLoaderTest, NewLoaderHoldsZerosAndEmptyTexts) {
    InstallRecordLoader loader;
    for (int k = 0; k < InstallRecordLoader::kValueCount; ++k) EXPECT_EQ(0, loader.Value(k)) << k;
    EXPECT_EQ(L"", loader.OsName());
    EXPECT_EQ(L"", loader.UnusedText());
}

TEST(InstallRecordLoaderTest, ValuesKeepTheirOwnPlaces) {
    InstallRecordLoader loader;
    for (int k = 0; k < InstallRecordLoader::kValueCount; ++k) loader.SetValue(k, 100 + k);
    for (int k = 0; k < InstallRecordLoader::kValueCount; ++k) {
        bool text =
            k == InstallRecordLoader::kOsNameValue || k == InstallRecordLoader::kUnusedTextValue;
        EXPECT_EQ(text ? 0 : 100 + k, loader.Value(k)) << k;
    }
    loader.SetValue(-1, 7);
    loader.SetValue(InstallRecordLoader::kValueCount, 7);
    EXPECT_EQ(0, loader.Value(InstallRecordLoader::kValueCount));
    EXPECT_EQ(L"", loader.OsName());
}

TEST(InstallReportNumbersTest, LeadingIntegerIsRead) {
    struct Case {
        const wchar_t* text;
        int value;
    };
    const Case cases[] = {
        {L"3971", 3971}, {L"55555", 55555}, {L" \t42", 42}, {L"-7", -7}, {L"+8x", 8},
        {L"12.5", 12},   {L"x1", 0},        {L"", 0},       {L"- 3", 0}, {L"99999999999", INT_MAX},
    };
    for (const Case& row : cases)
        EXPECT_EQ(row.value, ParseLeadingInt(row.text)) << Narrow(row.text);
}

TEST(InstallReportNumbersTest, CurrentTimeCountsSecondsSince1970) {
    long long before = static_cast<long long>(time(nullptr));
    long long now = CurrentTime();
    long long after = static_cast<long long>(time(nullptr));
    EXPECT_LE(before, now);
    EXPECT_GE(after, now);
}

// The whole repaired run: a scratch installation whose tray program is
// staged only, both report libraries in place.
class RepairedRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReleaseOnlineReporter();
        wchar_t allUsers[MAX_PATH] = {};
        ExpandEnvironmentStringsW(L"%ALLUSERSPROFILE%", allUsers, MAX_PATH);
        onlineRoot_ = std::wstring(allUsers) + L"\\Talvo";
        std::wstring onlineFolder = onlineRoot_ + L"\\Orvane\\" + kVersion + L"\\";
        MakeDirs(onlineFolder);
        ASSERT_TRUE(CopyFileW((TestBinDir() + L"QLVXZipRpt.dll").c_str(),
                              (onlineFolder + L"QLVXZipRpt.dll").c_str(), FALSE));
        for (const wchar_t* key : {kMainRecordKey, kBackupRecordKey}) {
            SetRegString(HKEY_LOCAL_MACHINE, key, L"InstallDir", installation_.InstallDir());
            SetRegString(HKEY_LOCAL_MACHINE, key, L"Version", kVersion);
        }
        SetRegString(HKEY_LOCAL_MACHINE, kMainRecordKey, L"SupplyId", L"55555");
        StageFiles();
    }

    void TearDown() override {
        KillProcessesNamed(L"OrvaneTray.exe");
        ReleaseOnlineReporter();
        RemoveTree(onlineRoot_);
        SetDllDirectoryW(nullptr);
    }

    // Every staged file, the tray program a real program (the run may start it).
    void StageFiles() {
        const wchar_t* staged[] = {L"Orvane1.exe",
                                   L"KRSysFixer\\SysFixerConfig1.dat",
                                   L"qlmantivirus1",
                                   L"OrvaneSvc1.exe",
                                   L"QLASoftmgr1.exe",
                                   L"QLAFileHelper1.exe",
                                   L"Skins\\Default\\QLVX1.rdb",
                                   L"plugins\\qlmmainframeplugins\\QLMSafePlugin1.dll",
                                   L"drivers\\ql00021.sys"};
        for (const wchar_t* name : staged)
            WriteTextFile(installation_.ProgramDir() + name, "staged");
        ASSERT_TRUE(CopyFileW((TestBinDir() + L"wexo_idle.exe").c_str(),
                              (installation_.ProgramDir() + L"OrvaneTray1.exe").c_str(), FALSE));
    }

    ScratchRegistry registry_{{kMainRecordKey, kBackupRecordKey}};
    ScratchInstallation installation_;
    std::wstring onlineRoot_;
    TraceCapture trace_;
    ScratchDir shellDir_;
    StandInShell shell_{shellDir_.Path(), L"explorer.exe"};  // the launch searches until found
};

TEST_F(RepairedRunTest, TraceRunsFromEntryToLeaveAndTheRecordArrives) {
    ServiceMain(0, nullptr);

    std::vector<std::string> expected = {"enter svchost ServiceMain.\n", "Enter Our Rename file\n"};
    expected.insert(expected.end(), 11, kAnyMoveLine);
    expected.insert(
        expected.end(),
        {"End Our Rename file\n", "start 1004 report.\n", Narrow(installation_.InstallDir()),
         "data report 3 ----  svchost fix success", "call 38 report.\n", "Leave ServiceMain\n"});
    ExpectTrace(expected, trace_.Lines());

    ExpectReceived(installation_.CallLog(), installation_.ProgramDir(), RepairedRecord());
    EXPECT_EQ(L"", CurrentDllDirectory());
}

}  // namespace
