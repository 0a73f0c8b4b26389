#include "service/InstallReport.h"

#include <cwchar>

#include "common/WinResources.h"
#include "service/RepairRun.h"
#include "service/ServiceHelpers.h"
#include "service/Trace.h"

namespace {

// What the library expects in value 0; values 2 and 3 as it reads them.
constexpr int kReportKind = 2;
constexpr int kInstallationOk = 1;
constexpr int kInstallationBroken = 3;
constexpr int kTrayBack = 3;
constexpr int kTrayStillMissing = 4;

constexpr int kBuildNumberValue = 1;
constexpr int kInstallationValue = 2;
constexpr int kTrayValue = 3;
constexpr int kElapsedValue = 4;
constexpr int kSupplyIdValue = 5;
constexpr int k64BitValue = 7;
constexpr int kRecordFoundTrayValue = 14;

// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr long long kUnixEpochFileTime = 116444736000000000LL;

using R = InstallReportRecord;
using IntegerSlot = void (InstallReportRecord::*)(int);
// The slots of the integer values; the text values 6 and 23 have none here.
const IntegerSlot kIntegerSlots[InstallRecordLoader::kValueCount] = {
    &R::SetValue0,  &R::SetValue1,  &R::SetValue2,  &R::SetValue3,  &R::SetValue4,  &R::SetValue5,
    nullptr,        &R::SetValue7,  &R::SetValue8,  &R::SetValue9,  &R::SetValue10, &R::SetValue11,
    &R::SetValue12, &R::SetValue13, &R::SetValue14, &R::SetValue15, &R::SetValue16, &R::SetValue17,
    &R::SetValue18, &R::SetValue19, &R::SetValue20, &R::SetValue21, &R::SetValue22, nullptr,
    &R::SetValue24, &R::SetValue25, &R::SetValue26, &R::SetValue27, &R::SetValue28, &R::SetValue29,
    &R::SetValue30, &R::SetValue31, &R::SetValue32, &R::SetValue33, &R::SetValue34,
};

// The build number's text: what follows the last ".", or the whole text.
std::wstring BuildNumberText(const std::wstring& version) {
    size_t dot = version.rfind(L'.');
    return dot == std::wstring::npos ? version : version.substr(dot + 1);
}

// The install directory above a versioned program directory: one trailing
// backslash dropped, then cut before the last backslash when there is one.
std::wstring InstallDirAbove(const std::wstring& programDir) {
    std::wstring dir = programDir;
    if (!dir.empty() && dir.back() == L'\\') dir.pop_back();
    size_t cut = dir.rfind(L'\\');
    if (cut != std::wstring::npos) dir.erase(cut);
    return dir;
}

}  // namespace

long long CurrentTime() {
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    return (static_cast<long long>(ticks.QuadPart) - kUnixEpochFileTime) / 10000000LL;
}

int ParseLeadingInt(const std::wstring& text) {
    // wcstol skips white space, takes a sign and stops at the first non-digit;
    // beyond the range of a 32-bit integer it gives the nearest limit.
    return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

InstallRecordLoader::InstallRecordLoader()
    : lowValues_(), highValues_(), library_(nullptr), recordExport_(nullptr) {}

int* InstallRecordLoader::IntegerValue(int index) {
    if (index < 0 || index >= kValueCount || index == kOsNameValue || index == kUnusedTextValue)
        return nullptr;
    if (index < kOsNameValue) return &lowValues_[index];
    if (index < 14) return &lowValues_[index - 1];
    if (index < kUnusedTextValue) return &highValues_[index - 14];
    return &highValues_[index - 15];
}

void InstallRecordLoader::SetValue(int index, int value) {
    if (int* slot = IntegerValue(index)) *slot = value;
}

int InstallRecordLoader::Value(int index) const {
    const int* slot = const_cast<InstallRecordLoader*>(this)->IntegerValue(index);
    return slot ? *slot : 0;
}

bool InstallRecordLoader::Load(const std::wstring& programDir) {
    std::wstring dllDirectory =
        programDir.substr(0, programDir.empty() ? 0 : programDir.size() - 1);
    SetDllDirectoryW(dllDirectory.c_str());
    library_ = LoadLibraryW((programDir + L"QLLogicUtils.dll").c_str());
    // The empty text, not null: it also keeps the current directory out of
    // the search order of this process.
    SetDllDirectoryW(L"");
    if (!library_) return false;
    recordExport_ =
        wexo::GetProcAs<GetQLMInstallReportRecordFn>(library_, "GetQLMInstallReportRecord");
    return true;
}

void InstallRecordLoader::PushValue(InstallReportRecord* record, int index) const {
    if (index == kOsNameValue)
        record->SetValue6(osName_.c_str());
    else if (index == kUnusedTextValue)
        record->SetValue23(unusedText_.c_str());
    else
        (record->*kIntegerSlots[index])(Value(index));
}

void InstallRecordLoader::Send() {
    if (!recordExport_) return;
    // The object is asked for anew before every slot and never kept.
    for (int index = 0; index < kValueCount; ++index) {
        if (InstallReportRecord* record = recordExport_()) PushValue(record, index);
    }
    if (InstallReportRecord* record = recordExport_()) record->Send();
}

void InstallRecordLoader::Unload() {
    if (!library_) return;
    FreeLibrary(library_);
    library_ = nullptr;
    recordExport_ = nullptr;
}

InstallReport::InstallReport() : startTime_(0), installationOk_(false), is64BitSystem_(0) {}

void InstallReport::Run(const std::wstring& installDir, const std::wstring& productVersion,
                        const std::wstring& supplyId) {
    MarkStart();
    EnsureRecordLoader();
    SetContext(installDir, productVersion, supplyId);
    CollectSystemFacts();
    StoreElapsed();
    FillRecord();
    StoreTrayOutcome();
    SendRecord();
}

void InstallReport::MarkStart() { startTime_ = CurrentTime(); }

void InstallReport::EnsureRecordLoader() {
    if (!recordLoader_) recordLoader_.reset(new InstallRecordLoader());
}

void InstallReport::SetContext(const std::wstring& installDir, const std::wstring& productVersion,
                               const std::wstring& supplyId) {
    std::wstring dir = installDir;
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    programDir_ = dir + productVersion + L"\\";
    supplyId_ = supplyId;
}

void InstallReport::CollectSystemFacts() {
    is64BitSystem_ = Is64BitWindows() ? 1 : 0;
    int osCode = 0;
    GetOsType(osName_, osCode);
    installationOk_ = CheckInstallation();
}

bool InstallReport::CheckInstallation() {
    std::wstring installDir;
    std::wstring version;
    bool installDirRead = RegReadString(kMainRecordKey, L"InstallDir", installDir);
    bool versionRead = RegReadString(kMainRecordKey, L"Version", version);
    registryVersion_ = version;
    if (!FileExists(installDir + L"\\" + version + L"\\" + kTrayProgram)) return false;
    if ((!installDirRead || !versionRead) && recordLoader_)
        recordLoader_->SetValue(kRecordFoundTrayValue, 1);
    return !(installDir.empty() && version.empty());
}

void InstallReport::StoreElapsed() {
    if (!recordLoader_) return;
    recordLoader_->SetValue(kElapsedValue, static_cast<int>(CurrentTime() - startTime_));
}

void InstallReport::FillRecord() {
    if (!recordLoader_) return;
    InstallRecordLoader& record = *recordLoader_;
    record.SetValue(0, kReportKind);
    record.SetValue(kBuildNumberValue, ParseLeadingInt(BuildNumberText(registryVersion_)));
    record.SetValue(kInstallationValue, installationOk_ ? kInstallationOk : kInstallationBroken);
    record.SetValue(kSupplyIdValue, ParseLeadingInt(supplyId_));
    record.SetOsName(osName_);
    record.SetValue(k64BitValue, is64BitSystem_);
}

void InstallReport::StoreTrayOutcome() {
    bool trayBack = FileExists(programDir_ + kTrayProgram);
    if (recordLoader_)
        recordLoader_->SetValue(kTrayValue, trayBack ? kTrayBack : kTrayStillMissing);
    Trace(trayBack ? L"data report 3 ----  svchost fix success"
                   : L"data report 4 ----  svchost fix fail");
}

void InstallReport::SendRecord() {
    if (!recordLoader_) return;
    if (recordLoader_->Load(programDir_)) recordLoader_->Send();
    recordLoader_->Unload();
    recordLoader_.reset();
}

void SendInstallRepairReport() {
    if (g_programDir.find(L'\\') == std::wstring::npos) return;
    std::wstring installDir = InstallDirAbove(g_programDir);
    Trace(L"start 1004 report.\n");
    Trace(installDir);
    InstallReport report;
    report.Run(installDir, g_productVersion, g_supplyId);
}
