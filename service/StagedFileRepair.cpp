#include "service/RepairRun.h"
#include "service/ServiceHelpers.h"
#include "service/Trace.h"

namespace {

struct StagedMove {
    const wchar_t* staged;
    const wchar_t* target;
};

// In the order the moves are made; both relative to g_programDir.
const StagedMove kStagedMoves[10] = {
    {L"Orvane1.exe", L"Orvane.exe"},
    {L"OrvaneTray1.exe", L"OrvaneTray.exe"},
    {L"KRSysFixer\\SysFixerConfig1.dat", L"KRSysFixer\\SysFixerConfig.dat"},
    {L"qlmantivirus1", L"qlmantivirus"},
    {L"OrvaneSvc1.exe", L"OrvaneSvc.exe"},
    {L"QLASoftmgr1.exe", L"QLASoftmgr.exe"},
    {L"QLAFileHelper1.exe", L"QLAFileHelper.exe"},
    {L"Skins\\Default\\QLVX1.rdb", L"Skins\\Default\\QLVX.rdb"},
    {L"plugins\\qlmmainframeplugins\\QLMSafePlugin1.dll",
     L"plugins\\qlmmainframeplugins\\QLMSafePlugin.dll"},
    {L"drivers\\ql00021.sys", L"drivers\\ql0002.sys"},
};
constexpr int kTrayMove = 1;
constexpr int kServiceMove = 4;

void FormatMoveError(wchar_t (&buffer)[kPathChars], DWORD error) {
    wsprintfW(buffer, L"MoveFile err=%d", static_cast<int>(error));
}

// The install directory of the restored record with its trailing
// backslash, the default one when the record has none.
std::wstring InstallDirectory() {
    std::wstring dir;
    if (!RegReadString(kMainRecordKey, L"InstallDir", dir)) {
        wchar_t programFiles[kPathChars] = {};
        ExpandEnvironmentStringsW(L"%ProgramFiles%", programFiles, kPathChars);
        dir = std::wstring(programFiles) + L"\\Talvo\\Orvane3.0\\Orvane\\";
    }
    size_t lastBackslash = dir.rfind(L'\\');
    if (!dir.empty() && lastBackslash != dir.size() - 1) dir += L'\\';
    return dir;
}

// Reason 3 when the staged tray program is there but did not move, reason 4
// with its path when it is missing.
void ReportTrayMoveFailure(const wchar_t* trace) {
    if (!g_onlineReporter) return;
    std::wstring stagedTray = g_programDir + kStagedMoves[kTrayMove].staged;
    if (FileExists(stagedTray))
        AppendReasonIfReporting(std::wstring(trace) + L" reason=3");
    else
        AppendReasonIfReporting(L"reason=4,path=" + stagedTray);
}

}  // namespace

int RepairProductFiles() {
    Trace(L"Enter Our Rename file\n");
    RestoreRegistryFromBackup();

    std::wstring installDir = InstallDirectory();
    wchar_t trace[kPathChars] = {};
    FormatMoveError(trace, GetLastError());
    Trace(trace);
    g_programDir = installDir + g_productVersion + L"\\";
    if (FileExists(g_programDir + kTrayProgram)) return 0;

    bool trayMoved = false;
    for (int i = 0; i < 10; ++i) {
        BOOL moved = MoveFileW((g_programDir + kStagedMoves[i].staged).c_str(),
                               (g_programDir + kStagedMoves[i].target).c_str());
        FormatMoveError(trace, GetLastError());
        Trace(trace);
        if (i == kTrayMove) {
            trayMoved = moved != FALSE;
            if (!moved) ReportTrayMoveFailure(trace);
        } else if (i == kServiceMove && !moved && trayMoved) {
            AppendReasonIfReporting(std::wstring(trace) + L" reason=5");
        }
    }
    Trace(L"End Our Rename file\n");
    return 1;
}
