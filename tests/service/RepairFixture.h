// A scratch installation of the suite for the repair-run tests: the main and
// backup records under HKLM, an install folder, the online report folder
// under the all-users profile, and the run's process-wide facts, all reset
// before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "service/OnlineReporter.h"
#include "service/RepairRun.h"
#include "service/ServiceSeam.h"

namespace wexotest {

// "MoveFile err=N" where N is whatever the last error held (after a move
// that succeeded, or before any move).
constexpr const char kAnyMoveLine[] = "MoveFile err=*";

// Compares a trace with expected lines; kAnyMoveLine matches any error code.
void ExpectTrace(const std::vector<std::string>& expected,
                 const std::vector<std::string>& actual);

// A stand-in for the user's shell: the idle program as `shellName`, which has
// started a child of its own, through which the launch finds it.
class StandInShell {
public:
    StandInShell(const std::wstring& dir, const std::wstring& shellName);
    ~StandInShell();
    DWORD Id() const { return shell_->Id(); }

private:
    std::wstring child_;
    std::unique_ptr<IdleProcess> shell_;
};

class RepairFixture : public ::testing::Test {
protected:
    static constexpr const wchar_t* kVersion = L"3.0.0.3971";

    void SetUp() override;
    void TearDown() override;

    // The install folder, with a trailing backslash, and the versioned
    // program folder below it for kVersion.
    std::wstring InstallDir() const { return install_.Path(); }
    std::wstring ProgramDir() const { return InstallDir() + kVersion + L"\\"; }
    std::wstring ReportFolder(const std::wstring& version = kVersion) const;

    // Writes a value of the main or the backup installation record.
    void SetMain(const std::wstring& name, const std::wstring& value);
    void SetBackup(const std::wstring& name, const std::wstring& value);
    bool GetMain(const std::wstring& name, std::wstring* value) const;

    // A backup record that leads to the scratch install folder.
    void WriteBackupRecord();
    // Lays out the staged entries (all ten, or those named).
    void StageAll();
    void Stage(const std::wstring& relative, bool directory = false);

    // Places the online report stand-in (or its variant without the export).
    void PlaceOnlineReportLibrary(bool withExport = true,
                                  const std::wstring& version = kVersion);
    std::vector<std::string> OnlineReportCalls(const std::wstring& version = kVersion) const;

    std::vector<std::string> Trace() const { return trace_.Lines(); }

    static const wchar_t* const kStagedNames[10];
    static const wchar_t* const kFinalNames[10];

private:
    ScratchRegistry registry_{{L"Software\\Talvo", L"Software\\TalvoBack"}};
    ScratchDir install_;
    TraceCapture trace_;
    std::vector<std::wstring> reportFolders_;
};

}  // namespace wexotest
