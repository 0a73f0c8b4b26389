/*
 * Looks into compound files independently of the code that wrote them, and sets up what surrounds
 * a store test: files on disk and a child process. ElementTree and ReadRawStream go through
 * structured storage, from the root storage downwards, while CutStreamChain edits the raw bytes
 * that ReadFileBytes returns and writes the file back. DefaultStoreFile and ProbeProcess bind a
 * file and a process to a scope, so that a test which returns early leaves neither behind.
 */
#include "StoreTestSupport.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "TestSupport.h"
#include "common/WinResources.h"

namespace storetest {

using wexo::ComPtr;

namespace {

// Structured storage opens child storages and streams only with exclusive sharing, so this one
// mode serves the root and everything below it.
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Walks depth first: a storage's own line comes before those of its children, which carry its path
// as their prefix. A child that does not open keeps its line but gets no entries below it.
void ListElements(IStorage* storage, const std::string& prefix, std::vector<std::string>* out) {
    ComPtr<IEnumSTATSTG> elements;
    if (FAILED(storage->EnumElements(0, nullptr, 0, elements.Receive()))) return;
    STATSTG stat;
    while (elements->Next(1, &stat, nullptr) == S_OK) {
        const std::string name = prefix + wexotest::Narrow(stat.pwcsName);
        if (stat.type == STGTY_STORAGE) {
            out->push_back(name + "/");
            ComPtr<IStorage> child;
            if (SUCCEEDED(storage->OpenStorage(stat.pwcsName, nullptr, kRead, nullptr, 0, child.Receive())))
                ListElements(child.Get(), name + "/", out);
        } else {
            out->push_back(name + "=" + std::to_string(stat.cbSize.QuadPart));
        }
        // The enumerator hands over the name as task memory. It is freed only here because
        // OpenStorage above still needs it.
        CoTaskMemFree(stat.pwcsName);
    }
}

uint32_t Word(const std::string& data, size_t offset) {
    uint32_t v = 0;
    // A word that would run past the end of the data reads as 0.
    if (offset + 4 <= data.size()) std::memcpy(&v, data.data() + offset, 4);
    return v;
}

}  // namespace

std::vector<std::string> ElementTree(const std::wstring& file) {
    std::vector<std::string> tree;
    ComPtr<IStorage> root;
    if (FAILED(StgOpenStorage(file.c_str(), nullptr, kRead, nullptr, 0, root.Receive()))) return tree;
    ListElements(root.Get(), "", &tree);
    return tree;
}

bool ReadRawStream(const std::wstring& file, const std::wstring& storages,
                   const std::wstring& stream, std::string* bytes) {
    // Parents stay open: releasing one reverts everything opened below it.
    std::vector<ComPtr<IStorage>> chain(1);
    if (FAILED(StgOpenStorage(file.c_str(), nullptr, kRead, nullptr, 0, chain[0].Receive()))) return false;
    // "QLM\ComCfg" gives "QLM" (0 to 3), then "ComCfg" (4 to 10); start becomes 11, past the size
    // of 10, and the loop ends. For the last name find returns npos, which min brings down to the
    // size.
    for (size_t start = 0; start <= storages.size();) {
        const size_t end = std::min(storages.find(L'\\', start), storages.size());
        ComPtr<IStorage> next;
        if (FAILED(chain.back()->OpenStorage(storages.substr(start, end - start).c_str(), nullptr,
                                             kRead, nullptr, 0, next.Receive())))
            return false;
        chain.push_back(std::move(next));
        start = end + 1;
    }
    ComPtr<IStream> s;
    if (FAILED(chain.back()->OpenStream(stream.c_str(), nullptr, kRead, 0, s.Receive()))) return false;
    // Cleared only once the stream is open, so a false result leaves the caller's bytes as they
    // were.
    bytes->clear();
    char chunk[4096];
    ULONG read = 0;
    while (SUCCEEDED(s->Read(chunk, sizeof chunk, &read)) && read > 0) bytes->append(chunk, read);
    return true;
}

// Compound file layout: a 512-byte header, then sectors of 512 bytes (the
// sector shift at 0x1E is 9 for the files written here); the header lists
// the FAT sectors from 0x4C and the first directory sector at 0x30;
// directory entries of 128 bytes hold the name (UTF-16) and, at 0x74 and
// 0x78, the first sector and the size.
bool CutStreamChain(const std::wstring& file, const std::wstring& stream) {
    std::string data = ReadFileBytes(file);
    // The sector shift is the upper half of the little-endian word at 0x1C. The offsets below hold
    // only for a shift of 9.
    if (data.size() < 512 || Word(data, 0x1C) >> 16 != 9) return false;
    // Sector 0 follows the header, so sector 2 starts at (2 + 1) * 512 = 1536.
    auto sectorOffset = [](uint32_t sector) { return (static_cast<size_t>(sector) + 1) * 512; };
    auto fatEntry = [&](uint32_t sector) {
        // A FAT sector holds 128 entries of four bytes. Sector 130 is entry 2 of the second FAT
        // sector, whose number stands at 0x50.
        const uint32_t fatSector = Word(data, 0x4C + 4 * (sector / 128));
        return sectorOffset(fatSector) + 4 * (sector % 128);
    };
    // The directory is a FAT chain itself. Values from 0xFFFFFFFA up are not followed as sectors;
    // 0xFFFFFFFE ends a chain.
    for (uint32_t dir = Word(data, 0x30); dir < 0xFFFFFFFA; dir = Word(data, fatEntry(dir))) {
        for (int i = 0; i < 4; ++i) {
            const size_t entry = sectorOffset(dir) + 128 * i;
            if (entry + 128 > data.size()) return false;
            const std::wstring name(reinterpret_cast<const wchar_t*>(data.data() + entry));
            // The byte at 0x42 is the entry's type, 2 for a stream, so a storage of the same name
            // is passed over.
            if (name != stream || data[entry + 0x42] != 2) continue;
            const uint32_t first = Word(data, entry + 0x74);
            const uint32_t endOfChain = 0xFFFFFFFE;
            // Only this FAT entry changes; the size in the directory entry stays as it was.
            std::memcpy(&data[fatEntry(first)], &endOfChain, 4);
            std::ofstream(file.c_str(), std::ios::binary | std::ios::trunc).write(data.data(), data.size());
            return true;
        }
    }
    return false;
}

std::string ReadFileBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool RunningOnWine() {
    // Only Wine's ntdll exports this name. The module handle adds no reference, so there is
    // nothing to release.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) bytes += static_cast<char>(v);
    return bytes;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, because a byte such as 0xE9 in a signed char would give a negative index.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::wstring DefaultStoreDir() {
    wchar_t dir[MAX_PATH];
    ExpandEnvironmentStringsW(L"%ALLUSERSPROFILE%\\Application Data\\Talvo\\Orvane\\Config\\", dir, MAX_PATH);
    return dir;
}

DefaultStoreFile::DefaultStoreFile(int configId)
    : path_(DefaultStoreDir() + std::to_wstring(configId) + L".dat") {
    DeleteFileW(path_.c_str());
}

DefaultStoreFile::~DefaultStoreFile() { DeleteFileW(path_.c_str()); }

ProbeProcess::ProbeProcess(const std::wstring& arguments, const std::wstring& exe,
                           const std::wstring& output) {
    const std::wstring program = exe.empty() ? wexotest::TestBinDir() + L"wexo_config_probe.exe" : exe;
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    wexo::ScopedFileHandle outputFile;
    if (!output.empty()) {
        // TRUE makes the handle inheritable, which takes effect only together with the inherit
        // argument of CreateProcessW below.
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        outputFile.Reset(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        // The flag replaces all three standard handles, so input and error are passed on
        // explicitly.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outputFile.Get();
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line and so needs a modifiable buffer. With no
    // separate program name it takes the quoted first part.
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, outputFile ? TRUE : FALSE, 0, nullptr,
                       nullptr, &startup, &info)) {
        process_ = info.hProcess;
        CloseHandle(info.hThread);
    }
}

ProbeProcess::~ProbeProcess() {
    if (!process_) return;
    // A wait of 0 only asks whether the process still runs; one that has ended is not terminated.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    CloseHandle(process_);
}

int ProbeProcess::Wait(DWORD millis) const {
    DWORD code = 0;
    // The handle stays open, so Wait may be called again after a timeout.
    if (!process_ || WaitForSingleObject(process_, millis) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_, &code))
        return -1;
    return static_cast<int>(code);
}

}  // namespace storetest
