// The installation repair report: a record of 35 values about the outcome of
// a repair, pushed value by value into the suite's installation report
// library "QLLogicUtils.dll" and sent from there.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

// The library's record object; only its table of virtual operations is
// known. Slot k (0 to 34) takes value k; slot 35 sends the record.
struct InstallReportRecord {
    virtual void SetValue0(int value) = 0;
    virtual void SetValue1(int value) = 0;
    virtual void SetValue2(int value) = 0;
    virtual void SetValue3(int value) = 0;
    virtual void SetValue4(int value) = 0;
    virtual void SetValue5(int value) = 0;
    virtual void SetValue6(const wchar_t* text) = 0;
    virtual void SetValue7(int value) = 0;
    virtual void SetValue8(int value) = 0;
    virtual void SetValue9(int value) = 0;
    virtual void SetValue10(int value) = 0;
    virtual void SetValue11(int value) = 0;
    virtual void SetValue12(int value) = 0;
    virtual void SetValue13(int value) = 0;
    virtual void SetValue14(int value) = 0;
    virtual void SetValue15(int value) = 0;
    virtual void SetValue16(int value) = 0;
    virtual void SetValue17(int value) = 0;
    virtual void SetValue18(int value) = 0;
    virtual void SetValue19(int value) = 0;
    virtual void SetValue20(int value) = 0;
    virtual void SetValue21(int value) = 0;
    virtual void SetValue22(int value) = 0;
    virtual void SetValue23(const wchar_t* text) = 0;
    virtual void SetValue24(int value) = 0;
    virtual void SetValue25(int value) = 0;
    virtual void SetValue26(int value) = 0;
    virtual void SetValue27(int value) = 0;
    virtual void SetValue28(int value) = 0;
    virtual void SetValue29(int value) = 0;
    virtual void SetValue30(int value) = 0;
    virtual void SetValue31(int value) = 0;
    virtual void SetValue32(int value) = 0;
    virtual void SetValue33(int value) = 0;
    virtual void SetValue34(int value) = 0;
    virtual void Send() = 0;  // slot 35
};

using GetQLMInstallReportRecordFn = InstallReportRecord* (*)();

// Seconds since 1970-01-01 UTC.
long long CurrentTime();

// The record and the library it goes to. Values 6 and 23 are texts, all
// others integers; a new loader holds zeros and empty texts.
class InstallRecordLoader {
public:
    static constexpr int kValueCount = 35;
    static constexpr int kOsNameValue = 6;
    static constexpr int kUnusedTextValue = 23;

    InstallRecordLoader();
    InstallRecordLoader(const InstallRecordLoader&) = delete;
    InstallRecordLoader& operator=(const InstallRecordLoader&) = delete;

    // Integer values 0 to 34 but 6 and 23: SetValue ignores any other index,
    // Value gives 0 for it.
    void SetValue(int index, int value);
    int Value(int index) const;
    void SetOsName(const std::wstring& name) { osName_ = name; }
    const std::wstring& OsName() const { return osName_; }
    const std::wstring& UnusedText() const { return unusedText_; }

    // Loads "QLLogicUtils.dll" from the program directory (trailing
    // backslash) with that directory as the DLL directory for the load
    // alone. True when the library loaded, even without the export.
    bool Load(const std::wstring& programDir);
    // Pushes values 0 to 34 into slots 0 to 34 and sends through slot 35,
    // asking the export for the object before every slot; a slot for which
    // the export gives no object is skipped. Nothing without the export.
    void Send();
    // Frees the library when it was loaded.
    void Unload();

private:
    int* IntegerValue(int index);  // null for a text or an unknown index
    void PushValue(InstallReportRecord* record, int index) const;

    // Field order of the record: values 0-5 and 7-13, value 6, values 14-22
    // and 24-34, value 23.
    int lowValues_[13];
    std::wstring osName_;
    int highValues_[20];
    std::wstring unusedText_;
    HMODULE library_;
    GetQLMInstallReportRecordFn recordExport_;
};

// Gathers the facts of one report into a record loader and sends it.
class InstallReport {
public:
    InstallReport();
    InstallReport(const InstallReport&) = delete;
    InstallReport& operator=(const InstallReport&) = delete;

    void Run(const std::wstring& installDir, const std::wstring& productVersion,
             const std::wstring& supplyId);

    // The steps of Run, in its order. The steps that fill the record leave it
    // alone when there is no record loader.
    void MarkStart();
    void EnsureRecordLoader();
    void SetContext(const std::wstring& installDir, const std::wstring& productVersion,
                    const std::wstring& supplyId);
    void CollectSystemFacts();
    // True when the main record's "InstallDir" and "Version", each the empty
    // text when unreadable, lead to an existing tray program and are not both
    // empty. When they lead to it, value 14 = 1 if either read failed.
    // Registry version: always assigned ("Version", or empty).
    bool CheckInstallation();
    void StoreElapsed();
    void FillRecord();
    // Value 3 and its trace line: is the tray program back?
    void StoreTrayOutcome();
    // Loads, sends, unloads and deletes the record loader.
    void SendRecord();

    const std::wstring& ProgramDir() const { return programDir_; }
    const std::wstring& RegistryVersion() const { return registryVersion_; }
    InstallRecordLoader* RecordLoader() const { return recordLoader_.get(); }

private:
    std::wstring programDir_;
    std::wstring osName_;
    std::wstring supplyId_;
    std::wstring registryVersion_;
    long long startTime_;
    bool installationOk_;
    int is64BitSystem_;
    std::unique_ptr<InstallRecordLoader> recordLoader_;
};

// Sends the installation report of a repaired run from g_programDir,
// g_productVersion and g_supplyId.
void SendInstallRepairReport();

// Reads a decimal integer as the report library expects it: leading white
// space, an optional sign, the digits up to the first other character; 0
// when there are none.
int ParseLeadingInt(const std::wstring& text);
