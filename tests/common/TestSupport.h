// Test support shared by the test programs: capture of the debugger output,
// scratch registry keys, folders and processes that are always removed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace wexotest {

// Collects every OutputDebugString line of this process while it lives.
// Wine raises DBG_PRINTEXCEPTION_C with the text in the ANSI code page; the
// handler continues execution, so the lines reach no other listener.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> Lines() const;
    void Clear();

private:
    void* handler_;
};

// Deletes the named HKLM subtrees now and again when it goes away.
class ScratchRegistry {
public:
    explicit ScratchRegistry(std::vector<std::wstring> keys);
    ~ScratchRegistry();

private:
    void DeleteAll() const;
    std::vector<std::wstring> keys_;
};

void SetRegString(HKEY root, const std::wstring& key, const std::wstring& name,
                  const std::wstring& value, DWORD type = REG_SZ);
// False when the value is missing; the text is taken up to its first NUL.
bool GetRegString(HKEY root, const std::wstring& key, const std::wstring& name,
                  std::wstring* value);
bool RegValueExists(HKEY root, const std::wstring& key, const std::wstring& name);

// A fresh folder under the temp folder (or the given parent), removed with
// everything in it at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::wstring& parent = L"");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::wstring& Path() const { return path_; }  // ends in a backslash

private:
    std::wstring path_;
};

void RemoveTree(const std::wstring& path);
void MakeDirs(const std::wstring& path);
void WriteTextFile(const std::wstring& path, const std::string& text);
std::string ReadTextFile(const std::wstring& path);  // "" when missing
bool PathExists(const std::wstring& path);

// The folder of the test executable, with a trailing backslash; the built
// fixtures lie there.
std::wstring TestBinDir();

// The idle program copied under `exeName` into `dir` and started there; ended
// when this goes away. Optional `child`: a program it starts as its child.
class IdleProcess {
public:
    IdleProcess(const std::wstring& dir, const std::wstring& exeName,
                const std::wstring& child = L"");
    ~IdleProcess();
    IdleProcess(const IdleProcess&) = delete;
    IdleProcess& operator=(const IdleProcess&) = delete;

    DWORD Id() const { return id_; }
    const std::wstring& ExePath() const { return path_; }

private:
    std::wstring path_;
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// Ends every process whose executable name is `exeName` (any case).
void KillProcessesNamed(const std::wstring& exeName);

// Lines of a text file as written by the stand-in libraries.
std::vector<std::string> ReadLines(const std::wstring& path);

std::string Narrow(const std::wstring& text);  // UTF-8
std::wstring Widen(const std::string& text);   // from UTF-8

// True in the 64-bit prefix (the programs run under WoW64 there).
bool InWin64Prefix();

}  // namespace wexotest
