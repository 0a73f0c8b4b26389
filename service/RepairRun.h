// The repair run of one service start and the process-wide facts it shares
// between its steps. Nothing here is locked: two runs must not overlap.
#pragma once

#include <windows.h>

#include <string>

class OnlineReporter;

// The installation record under HKLM and its backup.
extern const wchar_t kMainRecordKey[];    // "Software\Talvo\Orvane"
extern const wchar_t kBackupRecordKey[];  // "Software\TalvoBack\Orvane1"
extern const wchar_t kTrayProgram[];      // "OrvaneTray.exe"

extern std::wstring g_supplyId;
extern std::wstring g_productVersion;
extern std::wstring g_programDir;  // versioned program directory, ends in '\'
extern int g_competitorCode;       // 1: 360tray.exe runs, 2: kxetray.exe, else 0
extern OnlineReporter* g_onlineReporter;

extern "C" void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);

void LoadInstallFacts();
void EnsureOnlineReporter();
void ReleaseOnlineReporter();

// Appends a reason text to the online reporter while there is one.
void AppendReasonIfReporting(const std::wstring& text);

// Rewrites the main installation record from the backup record.
void RestoreRegistryFromBackup();

// 0 when the tray program is present (nothing moved), 1 after the staged
// files have been moved, whatever the moves gave. Assigns g_programDir.
int RepairProductFiles();
