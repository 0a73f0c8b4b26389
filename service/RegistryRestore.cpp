#include "service/RepairRun.h"
#include "service/ServiceHelpers.h"

namespace {

// Copies one value from the backup record to the main record; false when
// the backup does not hold it.
bool CopyFromBackup(const wchar_t* valueName) {
    std::wstring text;
    if (!RegReadString(kBackupRecordKey, valueName, text)) return false;
    RegWriteString(kMainRecordKey, valueName, text, HKEY_LOCAL_MACHINE, REG_SZ);
    return true;
}

// Ordinal comparison by code units (wchar_t is an unsigned 16-bit type on
// Windows); a proper prefix compares less.
bool ComparesGreater(const std::wstring& a, const std::wstring& b) { return a.compare(b) > 0; }

}  // namespace

void RestoreRegistryFromBackup() {
    if (!CopyFromBackup(L"InstallDir")) AppendReasonIfReporting(L"reason=1");
    if (!CopyFromBackup(L"Version")) AppendReasonIfReporting(L"reason=2");
    CopyFromBackup(L"INSTLANG");
    CopyFromBackup(L"InstallDate");

    std::wstring mainSupplyId;
    if (!RegReadString(kMainRecordKey, L"SupplyID", mainSupplyId) || mainSupplyId.empty())
        CopyFromBackup(L"SupplyID");

    std::wstring mainVirusTime;
    RegReadString(kMainRecordKey, L"VirusTime", mainVirusTime);
    std::wstring backupVirusTime;
    if (RegReadString(kBackupRecordKey, L"VirusTime", backupVirusTime) &&
        ComparesGreater(backupVirusTime, mainVirusTime))
        RegWriteString(kMainRecordKey, L"VirusTime", backupVirusTime, HKEY_LOCAL_MACHINE, REG_SZ);
}
