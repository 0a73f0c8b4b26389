#include "common/WinResources.h"
#include "service/InstallReport.h"
#include "service/OnlineReporter.h"
#include "service/RepairRun.h"
#include "service/ServiceHelpers.h"
#include "service/Trace.h"
#include "service/UserSessionLaunch.h"

const wchar_t kMainRecordKey[] = L"Software\\Talvo\\Orvane";
const wchar_t kBackupRecordKey[] = L"Software\\TalvoBack\\Orvane1";
const wchar_t kTrayProgram[] = L"OrvaneTray.exe";

std::wstring g_supplyId;
std::wstring g_productVersion;
std::wstring g_programDir;
int g_competitorCode = 0;
OnlineReporter* g_onlineReporter = nullptr;

namespace {

const wchar_t kDefaultSupplyId[] = L"55555";
const wchar_t kDefaultVersion[] = L"3.0.0.3971";

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) { return TRUE; }

extern "C" void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
    Trace(L"enter svchost ServiceMain.\n");
    LoadInstallFacts();
    EnsureOnlineReporter();
    if (RepairProductFiles() == 1) {
        SendInstallRepairReport();
        LaunchInUserSession(g_programDir + kTrayProgram);
        SendOnlineRepairReport(g_programDir);
        ReleaseOnlineReporter();
        Trace(L"Leave ServiceMain\n");
        return;
    }
    if (!IsProcessRunning(kTrayProgram)) LaunchInUserSession(g_programDir + kTrayProgram);
    Trace(L"file is normal ,do't need svc fix");
}

void LoadInstallFacts() {
    if (!RegReadString(kMainRecordKey, L"SupplyId", g_supplyId) &&
        !RegReadString(kBackupRecordKey, L"SupplyId", g_supplyId))
        g_supplyId = kDefaultSupplyId;
    if (!RegReadString(kBackupRecordKey, L"Version", g_productVersion) &&
        !RegReadString(kMainRecordKey, L"Version", g_productVersion))
        g_productVersion = kDefaultVersion;
    const bool tray360Running = IsProcessRunning(L"360tray.exe");
    const bool kxeTrayRunning = IsProcessRunning(L"kxetray.exe");
    g_competitorCode = tray360Running ? 1 : (kxeTrayRunning ? 2 : 0);
}

void EnsureOnlineReporter() {
    if (!g_onlineReporter) g_onlineReporter = new OnlineReporter();
}

void ReleaseOnlineReporter() {
    if (!g_onlineReporter) return;
    g_onlineReporter->Unload();
    delete g_onlineReporter;
    g_onlineReporter = nullptr;
}

void AppendReasonIfReporting(const std::wstring& text) {
    if (g_onlineReporter) g_onlineReporter->AppendReason(text);
}
