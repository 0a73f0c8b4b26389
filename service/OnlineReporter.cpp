#include "service/OnlineReporter.h"

#include "common/WinResources.h"
#include "service/RepairRun.h"
#include "service/ServiceHelpers.h"
#include "service/ServiceSeam.h"
#include "service/Trace.h"

namespace {

// The run kind the library expects: 3 within two minutes of system start.
constexpr DWORD kEarlyRunTicks = 120000;
constexpr int kEarlyRun = 3;
constexpr int kLateRun = 2;

}  // namespace

OnlineReporter::OnlineReporter()
    : runKind_(0),
      trayRunning_(false),
      version_(L""),
      competitorCode_(0),
      extraFlag_(false),
      reportExport_(nullptr),
      library_(nullptr) {}

void OnlineReporter::AppendReason(const std::wstring& text) { reasons_ += text; }

void OnlineReporter::SetRunInfo(int runKind, bool trayRunning) {
    runKind_ = runKind;
    trayRunning_ = trayRunning;
}

void OnlineReporter::SetSupplyId(const std::wstring& supplyId) { supplyId_ = supplyId; }
void OnlineReporter::SetVersion(const wchar_t* version) { version_ = version; }
void OnlineReporter::SetCompetitor(int code) { competitorCode_ = code; }
void OnlineReporter::SetExtraFlag(bool flag) { extraFlag_ = flag; }
bool OnlineReporter::IsLoaded() const { return reportExport_ != nullptr; }

bool OnlineReporter::Load(const std::wstring& reportFolder) {
    if (library_ && reportExport_) return true;
    if (reportFolder.empty()) return false;
    std::wstring dllDirectory = reportFolder;
    if (dllDirectory.back() == L'\\') dllDirectory.pop_back();
    SetDllDirectoryW(dllDirectory.c_str());
    library_ = LoadLibraryW((reportFolder + L"QLVXZipRpt.dll").c_str());
    if (!library_) {
        SetDllDirectoryW(L"");
        return false;
    }
    reportExport_ = wexo::GetProcAs<GetQLMOnlineInstallReporterFn>(
        library_, "GetQLMOnlineInstallReporter");
    return true;
}

int OnlineReporter::Send() {
    if (!reportExport_) return 0;
    // The object is asked for anew before every call and never kept; a call
    // for which the library gives no object is skipped.
    auto each = [this](auto&& call) {
        if (OnlineInstallReporter* reporter = reportExport_()) call(reporter);
    };
    each([&](OnlineInstallReporter* r) { r->SetRunKind(runKind_); });
    each([&](OnlineInstallReporter* r) { r->SetTrayRunning(trayRunning_); });
    each([&](OnlineInstallReporter* r) { r->SetReasons(reasons_.c_str()); });
    each([&](OnlineInstallReporter* r) { r->SetSupplyId(supplyId_.c_str()); });
    each([&](OnlineInstallReporter* r) { r->SetVersion(version_); });
    each([&](OnlineInstallReporter* r) { r->SetCompetitor(competitorCode_); });
    each([&](OnlineInstallReporter* r) { r->SetExtraFlag(extraFlag_); });
    int result = 0;
    each([&](OnlineInstallReporter* r) { result = r->Send(); });
    reasons_.clear();
    return result;
}

void OnlineReporter::Unload() {
    if (library_) FreeLibrary(library_);
    SetDllDirectoryW(L"");
}

void SendOnlineRepairReport(std::wstring programDir) {
    if (!g_onlineReporter) {
        g_onlineReporter = new OnlineReporter();
        g_onlineReporter->AppendReason(L"object not initialed");
    }
    OnlineReporter& reporter = *g_onlineReporter;
    bool trayRunning = IsProcessRunning(kTrayProgram);
    if (!trayRunning) {
        wchar_t text[kPathChars] = {};
        wsprintfW(text, L"fileCount=%d.", CountDirectoryEntries(programDir, false, false));
        reporter.AppendReason(text);
    }
    int runKind = GetServiceSeam().getTickCount() < kEarlyRunTicks ? kEarlyRun : kLateRun;
    reporter.SetRunInfo(runKind, trayRunning);
    reporter.SetSupplyId(g_supplyId);
    reporter.SetVersion(g_productVersion.c_str());
    reporter.SetCompetitor(g_competitorCode);
    reporter.SetExtraFlag(false);
    bool loaded = reporter.IsLoaded();
    if (!loaded) {
        std::wstring allUsers;
        GetAllUsersProfileDir(allUsers);
        loaded = reporter.Load(allUsers + L"\\Talvo\\Orvane\\" + g_productVersion + L"\\");
    }
    if (!loaded) return;
    Trace(L"call 38 report.\n");
    reporter.Send();
}
