// The online repair report: the holder that collects reason texts during a
// run and hands them, with the run's facts, to the suite's online report
// library "QLVXZipRpt.dll".
#pragma once

#include <windows.h>

#include <string>

// The library's object; only its table of virtual operations is known.
struct OnlineInstallReporter {
    virtual void SetRunKind(int runKind) = 0;           // slot 0
    virtual void SetTrayRunning(bool running) = 0;      // slot 1
    virtual void SetReasons(const wchar_t* text) = 0;   // slot 2
    virtual void SetSupplyId(const wchar_t* text) = 0;  // slot 3
    virtual void SetVersion(const wchar_t* text) = 0;   // slot 4
    virtual void SetCompetitor(int code) = 0;           // slot 5
    virtual void SetExtraFlag(bool flag) = 0;           // slot 6
    virtual void Unused7() = 0;                         // slot 7, never called
    virtual int Send() = 0;                             // slot 8
};

using GetQLMOnlineInstallReporterFn = OnlineInstallReporter* (*)();

class OnlineReporter {
public:
    OnlineReporter();

    void AppendReason(const std::wstring& text);
    void SetRunInfo(int runKind, bool trayRunning);
    void SetSupplyId(const std::wstring& supplyId);
    // Borrowed: the owner keeps the text alive until the report is sent.
    void SetVersion(const wchar_t* version);
    void SetCompetitor(int code);
    void SetExtraFlag(bool flag);

    bool IsLoaded() const;
    bool Load(const std::wstring& reportFolder);
    int Send();
    void Unload();

    const std::wstring& Reasons() const { return reasons_; }

private:
    int runKind_;
    bool trayRunning_;
    std::wstring reasons_;
    std::wstring supplyId_;
    const wchar_t* version_;
    int competitorCode_;
    bool extraFlag_;
    GetQLMOnlineInstallReporterFn reportExport_;
    HMODULE library_;
};

// Prepares and sends the online report through g_onlineReporter; called on
// a run that repaired the installation.
void SendOnlineRepairReport(std::wstring programDir);
