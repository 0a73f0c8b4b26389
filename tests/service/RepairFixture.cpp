#include "RepairFixture.h"

#include <regex>

#include "service/ServiceHelpers.h"

namespace wexotest {

void ExpectTrace(const std::vector<std::string>& expected,
                 const std::vector<std::string>& actual) {
    ASSERT_EQ(expected.size(), actual.size()) << ::testing::PrintToString(actual);
    static const std::regex anyMove("MoveFile err=-?[0-9]+");
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == kAnyMoveLine)
            EXPECT_TRUE(std::regex_match(actual[i], anyMove)) << "line " << i << ": " << actual[i];
        else
            EXPECT_EQ(expected[i], actual[i]) << "line " << i;
    }
}

const wchar_t* const RepairFixture::kStagedNames[10] = {
    L"Orvane1.exe", L"OrvaneTray1.exe", L"KRSysFixer\\SysFixerConfig1.dat", L"qlmantivirus1",
    L"OrvaneSvc1.exe", L"QLASoftmgr1.exe", L"QLAFileHelper1.exe", L"Skins\\Default\\QLVX1.rdb",
    L"plugins\\qlmmainframeplugins\\QLMSafePlugin1.dll", L"drivers\\ql00021.sys"};
const wchar_t* const RepairFixture::kFinalNames[10] = {
    L"Orvane.exe", L"OrvaneTray.exe", L"KRSysFixer\\SysFixerConfig.dat", L"qlmantivirus",
    L"OrvaneSvc.exe", L"QLASoftmgr.exe", L"QLAFileHelper.exe", L"Skins\\Default\\QLVX.rdb",
    L"plugins\\qlmmainframeplugins\\QLMSafePlugin.dll", L"drivers\\ql0002.sys"};

StandInShell::StandInShell(const std::wstring& dir, const std::wstring& shellName)
    : child_(dir + L"shellchild.exe") {
    MakeDirs(dir);
    CopyFileW((TestBinDir() + L"wexo_idle.exe").c_str(), child_.c_str(), FALSE);
    DeleteFileW((child_ + L".started.txt").c_str());
    shell_.reset(new IdleProcess(dir, shellName, child_));
    // Findable once the child runs.
    for (int i = 0; i < 300 && !PathExists(child_ + L".started.txt"); ++i) Sleep(10);
}

StandInShell::~StandInShell() {
    shell_.reset();
    KillProcessesNamed(L"shellchild.exe");
}

namespace {

void ResetRunState() {
    delete g_onlineReporter;
    g_onlineReporter = nullptr;
    g_supplyId.clear();
    g_productVersion.clear();
    g_programDir.clear();
    g_competitorCode = 0;
    ResetServiceSeam();
}

}  // namespace

void RepairFixture::SetUp() {
    ResetRunState();
    for (const wchar_t* name : {L"OrvaneTray.exe", L"360tray.exe", L"kxetray.exe"})
        KillProcessesNamed(name);
}

void RepairFixture::TearDown() {
    ResetRunState();
    for (const wchar_t* name : {L"OrvaneTray.exe", L"360tray.exe", L"kxetray.exe"})
        KillProcessesNamed(name);
    SetDllDirectoryW(nullptr);
    for (const std::wstring& folder : reportFolders_) RemoveTree(folder);
}

std::wstring RepairFixture::ReportFolder(const std::wstring& version) const {
    std::wstring allUsers;
    GetAllUsersProfileDir(allUsers);
    return allUsers + L"\\Talvo\\Orvane\\" + version + L"\\";
}

void RepairFixture::SetMain(const std::wstring& name, const std::wstring& value) {
    SetRegString(HKEY_LOCAL_MACHINE, kMainRecordKey, name, value);
}

void RepairFixture::SetBackup(const std::wstring& name, const std::wstring& value) {
    SetRegString(HKEY_LOCAL_MACHINE, kBackupRecordKey, name, value);
}

bool RepairFixture::GetMain(const std::wstring& name, std::wstring* value) const {
    return GetRegString(HKEY_LOCAL_MACHINE, kMainRecordKey, name, value);
}

void RepairFixture::WriteBackupRecord() {
    SetBackup(L"InstallDir", InstallDir());
    SetBackup(L"Version", kVersion);
}

void RepairFixture::StageAll() {
    for (int i = 0; i < 10; ++i) Stage(kStagedNames[i], i == 3);
}

void RepairFixture::Stage(const std::wstring& relative, bool directory) {
    std::wstring path = ProgramDir() + relative;
    if (directory) {
        MakeDirs(path);
        WriteTextFile(path + L"\\signatures.db", "db");
    } else if (path.size() > 4 && path.compare(path.size() - 4, 4, L".exe") == 0) {
        // Programs are real, so that the tray program can be started.
        MakeDirs(path.substr(0, path.rfind(L'\\')));
        ASSERT_TRUE(CopyFileW((TestBinDir() + L"wexo_idle.exe").c_str(), path.c_str(), FALSE));
    } else {
        WriteTextFile(path, Narrow(relative));
    }
}

void RepairFixture::PlaceOnlineReportLibrary(bool withExport, const std::wstring& version) {
    std::wstring folder = ReportFolder(version);
    RemoveTree(folder);
    MakeDirs(folder);
    reportFolders_.push_back(folder);
    std::wstring source = TestBinDir() + (withExport ? L"QLVXZipRpt.dll" : L"QLVXZipRptNoExport.dll");
    ASSERT_TRUE(CopyFileW(source.c_str(), (folder + L"QLVXZipRpt.dll").c_str(), FALSE));
}

std::vector<std::string> RepairFixture::OnlineReportCalls(const std::wstring& version) const {
    return ReadLines(ReportFolder(version) + L"QLVXZipRpt.calls.txt");
}

}  // namespace wexotest
