// Helpers of the store tests: an independent look into compound files
// through the platform's structured storage, real damage to a file's FAT,
// and the store files of the default store directory.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace storetest {

// The element tree below the root: "QLM/", "QLM/ComCfg/", "QLM/ComCfg/key=3"
// (storages end in "/", streams give their size). Empty when the file does
// not open as a compound file.
std::vector<std::string> ElementTree(const std::wstring& file);

// A stream's bytes read directly, or false when the file, a storage or the
// stream is missing. Path: storages joined by "\".
bool ReadRawStream(const std::wstring& file, const std::wstring& storages,
                   const std::wstring& stream, std::string* bytes);

// Cuts the FAT chain of a stream held in regular sectors (4096 bytes or
// more) after its first sector, so that its recorded size is longer than its
// chain. False when the stream is not found.
bool CutStreamChain(const std::wstring& file, const std::wstring& stream);

std::string ReadFileBytes(const std::wstring& path);  // "" when missing

bool RunningOnWine();

std::string Bytes(std::initializer_list<int> values);
std::string Hex(const std::string& bytes);

// The store file of an id in the default store directory, removed now and
// when this goes away.
class DefaultStoreFile {
public:
    explicit DefaultStoreFile(int configId);
    ~DefaultStoreFile();
    DefaultStoreFile(const DefaultStoreFile&) = delete;
    DefaultStoreFile& operator=(const DefaultStoreFile&) = delete;
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

// The probe program (wexo_config_probe.exe) started with its arguments;
// `exe`: a copy of it elsewhere in place of the built one; `output`: a file
// that receives its standard output.
class ProbeProcess {
public:
    explicit ProbeProcess(const std::wstring& arguments, const std::wstring& exe = L"",
                          const std::wstring& output = L"");
    ~ProbeProcess();
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;
    // Its exit code, or -1 when it did not start or end in time.
    int Wait(DWORD millis = 120000) const;

private:
    HANDLE process_ = nullptr;
};

// The folder of the default store directory, expanded from the environment.
std::wstring DefaultStoreDir();

}  // namespace storetest
