#include "TestSupport.h"

#include <shlwapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <mutex>

#include "common/DebugOutput.h"

namespace wexotest {
namespace {

std::mutex g_traceMutex;
std::vector<std::string>* g_traceLines = nullptr;

LONG CALLBACK CaptureDebugOutput(EXCEPTION_POINTERS* info) {
    std::string line;
    if (!wexo::ReadDebugOutput(info->ExceptionRecord, &line)) return EXCEPTION_CONTINUE_SEARCH;
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (g_traceLines) g_traceLines->push_back(line);
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

TraceCapture::TraceCapture() {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_traceLines = new std::vector<std::string>();
    handler_ = AddVectoredExceptionHandler(1, CaptureDebugOutput);
}

TraceCapture::~TraceCapture() {
    RemoveVectoredExceptionHandler(handler_);
    std::lock_guard<std::mutex> lock(g_traceMutex);
    delete g_traceLines;
    g_traceLines = nullptr;
}

std::vector<std::string> TraceCapture::Lines() const {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    return *g_traceLines;
}

void TraceCapture::Clear() {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_traceLines->clear();
}

ScratchRegistry::ScratchRegistry(std::vector<std::wstring> keys) : keys_(std::move(keys)) {
    DeleteAll();
}

ScratchRegistry::~ScratchRegistry() { DeleteAll(); }

void ScratchRegistry::DeleteAll() const {
    for (const std::wstring& key : keys_) SHDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
}

void SetRegString(HKEY root, const std::wstring& key, const std::wstring& name,
                  const std::wstring& value, DWORD type) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                             nullptr, &k, nullptr));
    RegSetValueExW(k, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
}

bool GetRegString(HKEY root, const std::wstring& key, const std::wstring& name,
                  std::wstring* value) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD bytes = 0;
    LONG rc = RegQueryValueExW(k, name.c_str(), nullptr, nullptr, nullptr, &bytes);
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, 0);
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExW(k, name.c_str(), nullptr, nullptr,
                              reinterpret_cast<BYTE*>(data.data()), &bytes);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return false;
    if (value) *value = data.data();
    return true;
}

bool RegValueExists(HKEY root, const std::wstring& key, const std::wstring& name) {
    return GetRegString(root, key, name, nullptr);
}

ScratchDir::ScratchDir(const std::wstring& parent) {
    std::wstring base = parent;
    if (base.empty()) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        base = temp;
    }
    if (base.back() != L'\\') base += L'\\';
    static LONG counter = 0;
    path_ = base + L"wexo" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(InterlockedIncrement(&counter)) + L"\\";
    RemoveTree(path_);
    MakeDirs(path_);
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

void RemoveTree(const std::wstring& path) {
    std::wstring dir = path;
    while (!dir.empty() && dir.back() == L'\\') dir.pop_back();
    DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(dir.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") RemoveTree(dir + L"\\" + name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(dir.c_str());
}

void MakeDirs(const std::wstring& path) {
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    }
}

void WriteTextFile(const std::wstring& path, const std::string& text) {
    size_t slash = path.rfind(L'\\');
    if (slash != std::wstring::npos) MakeDirs(path.substr(0, slash));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << Narrow(path) << " error " << GetLastError();
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string ReadTextFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

bool PathExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring TestBinDir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    return dir.substr(0, dir.rfind(L'\\') + 1);
}

IdleProcess::IdleProcess(const std::wstring& dir, const std::wstring& exeName,
                         const std::wstring& child) {
    std::wstring folder = dir;
    if (folder.back() != L'\\') folder += L'\\';
    MakeDirs(folder);
    path_ = folder + exeName;
    if (!CopyFileW((TestBinDir() + L"wexo_idle.exe").c_str(), path_.c_str(), FALSE)) {
        ADD_FAILURE() << "cannot copy the idle program to " << Narrow(path_);
        return;
    }
    DeleteFileW((path_ + L".started.txt").c_str());
    if (!child.empty()) WriteTextFile(path_ + L".child", Narrow(child));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    std::wstring commandLine = L"\"" + path_ + L"\"";
    if (!CreateProcessW(path_.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info)) {
        ADD_FAILURE() << "cannot start " << Narrow(path_) << ": " << GetLastError();
        return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    // Wait until it has written its start record, so it is fully up.
    for (int i = 0; i < 200 && !PathExists(path_ + L".started.txt"); ++i) Sleep(10);
}

IdleProcess::~IdleProcess() {
    if (process_) {
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, 5000);
        CloseHandle(process_);
    }
}

void KillProcessesNamed(const std::wstring& exeName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (lstrcmpiW(entry.szExeFile, exeName.c_str()) != 0) continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (!process) continue;
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

std::vector<std::string> ReadLines(const std::wstring& path) {
    std::vector<std::string> lines;
    std::string text = ReadTextFile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return "";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
    std::string out(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], bytes,
                        nullptr, nullptr);
    return out;
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return L"";
    int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0);
    std::wstring out(units, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], units);
    return out;
}

bool InWin64Prefix() {
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    return wow64 != FALSE;
}

}  // namespace wexotest
