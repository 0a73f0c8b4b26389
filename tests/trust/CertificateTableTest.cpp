#include <gtest/gtest.h>

#include <windows.h>
#include <imagehlp.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PeSample.h"
#include "TestSupport.h"
#include "trust/CertificateTable.h"
#include "trust/LoadedImage.h"
#include "trust/TrustSeam.h"

using namespace wexotest;

namespace {

constexpr wchar_t kMutexName[] = L"6BE417DD-264A-4678-A036-74D2173ECCEB";
constexpr DWORD kPage = 0x1000;

// What the stand-ins of the seam saw during one test.
struct MappingLog {
    std::atomic<int> maps{0};
    std::atomic<int> mapped{0};  // maps that succeeded
    std::atomic<int> unmaps{0};
    const void* lastView = nullptr;
    // Fenced mapping: the file's bytes copied to end flush against a guard
    // page, and the first touch of that page.
    LOADED_IMAGE real = {};
    BYTE* fence = nullptr;
    std::atomic<bool> readPastEnd{false};
    // Faulting mapping: this page of the real view made inaccessible.
    DWORD faultPage = 0;
};
MappingLog g_log;

void ResetLog() {
    g_log.maps = 0;
    g_log.mapped = 0;
    g_log.unmaps = 0;
    g_log.lastView = nullptr;
    g_log.fence = nullptr;
    g_log.readPastEnd = false;
    g_log.faultPage = 0;
}

BOOL WINAPI CountingMap(PCSTR name, PCSTR dllPath, PLOADED_IMAGE image, BOOL dotDll, BOOL readOnly) {
    ++g_log.maps;
    const BOOL ok = MapAndLoad(name, dllPath, image, dotDll, readOnly);
    if (ok) {
        ++g_log.mapped;
        g_log.lastView = image->MappedAddress;
    }
    return ok;
}

BOOL WINAPI CountingUnmap(PLOADED_IMAGE image) {
    ++g_log.unmaps;
    return UnMapAndLoad(image);
}

LONG CALLBACK NoteFenceTouch(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != STATUS_GUARD_PAGE_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    g_log.readPastEnd = true;
    return EXCEPTION_CONTINUE_EXECUTION;  // the guard is gone; the read is retried
}

// Maps for real, then hands the check a copy of the file whose last byte is
// followed by a guard page: any read past the end of the file shows.
BOOL WINAPI FencedMap(PCSTR name, PCSTR dllPath, PLOADED_IMAGE image, BOOL dotDll, BOOL readOnly) {
    if (!CountingMap(name, dllPath, image, dotDll, readOnly)) return FALSE;
    g_log.real = *image;
    const DWORD size = image->SizeOfImage;
    const DWORD pages = (size + kPage - 1) / kPage * kPage;
    BYTE* block = static_cast<BYTE*>(VirtualAlloc(nullptr, pages + kPage, MEM_RESERVE, PAGE_NOACCESS));
    if (pages) VirtualAlloc(block, pages, MEM_COMMIT, PAGE_READWRITE);
    VirtualAlloc(block + pages, kPage, MEM_COMMIT, PAGE_READONLY | PAGE_GUARD);
    BYTE* copy = block + pages - size;
    std::memcpy(copy, image->MappedAddress, size);
    const BYTE* headers = reinterpret_cast<const BYTE*>(image->FileHeader);
    image->FileHeader = reinterpret_cast<PIMAGE_NT_HEADERS>(copy + (headers - image->MappedAddress));
    image->MappedAddress = copy;
    g_log.fence = block;
    return TRUE;
}

BOOL WINAPI FencedUnmap(PLOADED_IMAGE image) {
    VirtualFree(g_log.fence, 0, MEM_RELEASE);
    *image = g_log.real;
    return CountingUnmap(image);
}

BOOL WINAPI FaultingMap(PCSTR name, PCSTR dllPath, PLOADED_IMAGE image, BOOL dotDll, BOOL readOnly) {
    if (!CountingMap(name, dllPath, image, dotDll, readOnly)) return FALSE;
    DWORD old = 0;
    VirtualProtect(image->MappedAddress + g_log.faultPage * kPage, kPage, PAGE_NOACCESS, &old);
    return TRUE;
}

// Wine's service refuses DOS images outright; one that maps them marks the
// record instead.
BOOL WINAPI MapMarkedDos(PCSTR name, PCSTR dllPath, PLOADED_IMAGE image, BOOL dotDll, BOOL readOnly) {
    if (!CountingMap(name, dllPath, image, dotDll, readOnly)) return FALSE;
    image->fDOSImage = TRUE;
    return TRUE;
}

bool IsReleased(const void* view) {
    MEMORY_BASIC_INFORMATION info = {};
    return VirtualQuery(view, &info, sizeof(info)) == sizeof(info) && info.State == MEM_FREE;
}

// True when another thread takes the check's mutex at once (neither held nor
// abandoned).
bool MutexIsFree() {
    DWORD wait = WAIT_FAILED;
    std::thread([&wait] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
        if (!mutex) return;
        wait = WaitForSingleObject(mutex, 0);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
        CloseHandle(mutex);
    }).join();
    return wait == WAIT_OBJECT_0;
}

class CertificateTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLog();
        GetTrustSeam().mapAndLoad = &CountingMap;
        GetTrustSeam().unMapAndLoad = &CountingUnmap;
    }
    void TearDown() override { ResetTrustSeam(); }

    std::wstring Write(const std::wstring& name, const std::vector<BYTE>& bytes) {
        const std::wstring path = dir_.Path() + name;
        WriteBytes(path, bytes);
        return path;
    }

    ScratchDir dir_;
};

struct TableCase {
    const char* name;
    std::vector<BYTE> file;
    int expected;
};

PeSample Pe32() { return PeSample(); }
PeSample Pe32Plus() { return PeSample().Magic(0x20B); }

std::vector<TableCase> TableCases() {
    const DWORD tail = Pe32().TailOffset();
    auto withTable = [](std::vector<BYTE> table) { return Pe32().Table(std::move(table)); };
    std::vector<BYTE> eight255 = EightByteEntries(255);
    eight255.resize(eight255.size() + 16);  // the 256th entry has length 0
    return {
        {"one entry ending at the end of the file", withTable(CertificateEntries({16})).Bytes(), 1},
        {"one 12-byte entry ending at the end of the file", withTable(CertificateEntries({12})).Bytes(), 1},
        {"last entry of 8 bytes ending at the end of the file",
         withTable(CertificateEntries({16, 8})).Bytes(), 0},
        {"no table", Pe32().Bytes(), 0},
        {"offset set, size 0", Pe32().Tail(CertificateEntries({16})).Entry(tail, 0).Bytes(), 0},
        {"offset 0, size set", Pe32().Tail(CertificateEntries({16})).Entry(0, 16).Bytes(), 0},
        {"table one byte past the end", Pe32().Tail(CertificateEntries({16})).Entry(tail, 17).Bytes(), 0},
        {"offset plus size wraps in 32 bits",
         Pe32().Tail(CertificateEntries({16})).Entry(0xFFFFFFF0, 0x20).Bytes(), 0},
        {"cut inside the certificate-table entry", Pe32().CutAt(kPe32CertEntry + 6).Bytes(), 0},
        {"cut inside the optional header before the entry", Pe32().CutAt(kNtOffset + 100).Bytes(), 0},
        {"cut inside Magic", Pe32().CutAt(kNtOffset + 25).Bytes(), 1},
        {"dwLength 0", withTable(CertificateEntries({16, 0, 16})).Bytes(), 0},
        {"dwLength 0xFFFFFFFF", withTable(CertificateEntries({0xFFFFFFFF, 16})).Bytes(), 0},
        {"entry 11 bytes before the end", Pe32().Table(CertificateEntries({16, 16})).CutAt(tail + 16 + 11)
             .Entry(tail, 16 + 11).Bytes(), 0},
        {"entry 12 bytes before the end", Pe32().Table(CertificateEntries({16, 16})).CutAt(tail + 16 + 12)
             .Entry(tail, 16 + 12).Bytes(), 1},
        {"dwLength 1, next entry at +8 with length 0", withTable(CertificateEntries({1, 0, 16})).Bytes(), 0},
        {"dwLength 1, next entry at +8 well formed", withTable(CertificateEntries({1, 16})).Bytes(), 1},
        {"length past the end of the table", withTable(CertificateEntries({16, 0x7FFFFFF0})).Bytes(), 1},
        // In 32 bits the next position would wrap to 0x200, inside the zeros
        // of the section, and read a length of 0 there.
        {"length that wraps the position in 32 bits",
         withTable(CertificateEntries({16, 0xFFFFFDF0})).Bytes(), 1},
        {"300 entries of 8 bytes, the 257th and later zero",
         [] {
             std::vector<BYTE> table = EightByteEntries(300);
             std::fill(table.begin() + 256 * 8, table.end(), 0);
             return Pe32().Table(table).Bytes();
         }(),
         1},
        {"256th entry of length 0", withTable(eight255).Bytes(), 0},
        {"PE32+ table", Pe32Plus().Table(CertificateEntries({16})).Bytes(), 1},
        {"PE32+ with its entry empty and the PE32 place filled",
         Pe32Plus().Tail(CertificateEntries({16})).Poke(kPe32CertEntry, tail).Poke(kPe32CertEntry + 4, 16)
             .Bytes(), 0},
        {"PE32 with its entry empty and the PE32+ place filled",
         Pe32().Tail(CertificateEntries({16})).Poke(kPe32PlusCertEntry, tail)
             .Poke(kPe32PlusCertEntry + 4, 16).Bytes(), 0},
        {"Magic 0x107", Pe32().Magic(0x107).Bytes(), 1},
        {"two data directories, entry read at its fixed place",
         Pe32().DataDirectories(2).Sections(0).Table(CertificateEntries({16})).Bytes(), 1},
        {"DOS-only image", DosOnlyImage(), 1},
        {"text file", std::vector<BYTE>{'h', 'e', 'l', 'l', 'o', '\r', '\n'}, 1},
    };
}

TEST_F(CertificateTableTest, AnswersEachTableShape) {
    int index = 0;
    for (const TableCase& row : TableCases()) {
        SCOPED_TRACE(row.name);
        const std::wstring path = Write(L"sample" + std::to_wstring(index++) + L".exe", row.file);
        EXPECT_EQ(CheckCertificateTable(path.c_str()), row.expected);
        EXPECT_EQ(g_log.unmaps.load(), g_log.mapped.load());
    }
}

// Each case again, on a copy of the file that ends against a guard page.
TEST_F(CertificateTableTest, ReadsNothingPastTheEndOfTheFile) {
    GetTrustSeam().mapAndLoad = &FencedMap;
    GetTrustSeam().unMapAndLoad = &FencedUnmap;
    void* fenceWatch = AddVectoredExceptionHandler(1, &NoteFenceTouch);
    int index = 0;
    for (const TableCase& row : TableCases()) {
        SCOPED_TRACE(row.name);
        g_log.readPastEnd = false;
        const std::wstring path = Write(L"fenced" + std::to_wstring(index++) + L".exe", row.file);
        EXPECT_EQ(CheckCertificateTable(path.c_str()), row.expected);
        EXPECT_FALSE(g_log.readPastEnd);
    }
    RemoveVectoredExceptionHandler(fenceWatch);
}

TEST_F(CertificateTableTest, MissingFileIsAcceptedWithoutMapping) {
    const std::wstring path = dir_.Path() + L"missing.exe";
    EXPECT_EQ(CheckCertificateTable(path.c_str()), 1);
    EXPECT_EQ(g_log.maps.load(), 1);
    EXPECT_EQ(g_log.unmaps.load(), 0);
    EXPECT_TRUE(MutexIsFree());
}

TEST_F(CertificateTableTest, ImageMarkedDosIsAccepted) {
    const std::wstring path = Write(L"marked.exe", Pe32().Bytes());
    GetTrustSeam().mapAndLoad = &MapMarkedDos;
    EXPECT_EQ(CheckCertificateTable(path.c_str()), 1);
    EXPECT_EQ(g_log.unmaps.load(), 1);
}

// A real Authenticode signature written by osslsigncode at build time, and the
// same file with the signature removed again.
TEST_F(CertificateTableTest, SignedFilePassesAndUnsignedCopyDoesNot) {
    EXPECT_EQ(CheckCertificateTable((TestBinDir() + L"CertTableSigned.exe").c_str()), 1);
    EXPECT_EQ(CheckCertificateTable((TestBinDir() + L"CertTableUnsigned.exe").c_str()), 0);
    EXPECT_EQ(g_log.maps.load(), 2);
    EXPECT_EQ(g_log.unmaps.load(), 2);
}

struct FaultCase {
    const char* name;
    DWORD faultPage;
};

// A page of the real view made inaccessible after mapping: the read faults,
// the check answers 1 (what the result was at that read), and the file is
// unmapped and the mutex released as on the normal way out. The table's
// first entry has length 0, so a check that read it would answer 0.
TEST_F(CertificateTableTest, FaultingViewEndsTheCheckWithOne) {
    const PeSample sample = Pe32().SectionRawSize(0x1E00).Table(CertificateEntries({0, 16}));
    ASSERT_EQ(sample.TailOffset(), 2 * kPage);
    const std::wstring path = Write(L"faulting.exe", sample.Bytes());
    ASSERT_EQ(CheckCertificateTable(path.c_str()), 0) << "without the fault";

    const FaultCase cases[] = {{"fault on the headers", 0}, {"fault on the table", 2}};
    for (const FaultCase& row : cases) {
        SCOPED_TRACE(row.name);
        ResetLog();
        GetTrustSeam().mapAndLoad = &FaultingMap;
        g_log.faultPage = row.faultPage;
        EXPECT_EQ(CheckCertificateTable(path.c_str()), 1);
        EXPECT_EQ(g_log.unmaps.load(), 1);
        EXPECT_TRUE(IsReleased(g_log.lastView));
        EXPECT_TRUE(MutexIsFree());
    }
    GetTrustSeam().mapAndLoad = &CountingMap;
    EXPECT_EQ(CheckCertificateTable(path.c_str()), 0) << "after the faults, on the same thread";
}

struct PathCase {
    const char* name;
    std::wstring path;
    int expectedMaps;
    int expected;
};

// A path without an exact ANSI form of at most 260 bytes is not mapped under
// another name: best fit or a cut buffer would name the table-less sibling.
TEST_F(CertificateTableTest, PathWithoutExactAnsiFormIsNotMapped) {
    if (GetACP() == CP_UTF8) GTEST_SKIP() << "every path has an ANSI form in UTF-8";
    Write(L"a.exe", Pe32().Bytes());
    Write(L"\x0101.exe", Pe32().Bytes());
    Write(L"c.exe", Pe32().Bytes());
    Write(L"cc.exe", Pe32().Bytes());
    auto padded = [this](const std::wstring& name, size_t length) {
        std::wstring path = dir_.Path();
        while (path.size() + name.size() + 2 <= length) path += L".\\";
        return path + name;
    };
    const size_t parity = dir_.Path().size() % 2;
    const std::wstring fits = padded(parity ? L"cc.exe" : L"c.exe", 259);
    const std::wstring tooLong = padded(parity ? L"c.exe" : L"cc.exe", 260);
    const std::wstring cutNamesSibling = tooLong + L".sig";
    ASSERT_EQ(fits.size(), 259u);
    ASSERT_EQ(tooLong.size(), 260u);

    const PathCase cases[] = {
        {"259 characters", fits, 1, 0},
        {"260 characters", tooLong, 0, 1},
        {"first 260 characters name a file", cutNamesSibling, 0, 1},
        {"character missing from the code page", dir_.Path() + L"\x0101.exe", 0, 1},
    };
    for (const PathCase& row : cases) {
        SCOPED_TRACE(row.name);
        ResetLog();
        EXPECT_EQ(CheckCertificateTable(row.path.c_str()), row.expected);
        EXPECT_EQ(g_log.maps.load(), row.expectedMaps);
        EXPECT_TRUE(MutexIsFree());
    }
    ResetLog();
    EXPECT_EQ(CheckCertificateTable(nullptr), 1);
    EXPECT_EQ(g_log.maps.load(), 0);
}

// A mutex whose owner ended without releasing it is taken all the same.
TEST_F(CertificateTableTest, AbandonedMutexIsTaken) {
    std::thread([] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
        WaitForSingleObject(mutex, INFINITE);
        CloseHandle(mutex);  // ownership stays with the thread until it ends
    }).join();
    const std::wstring path = Write(L"abandoned.exe", Pe32().Bytes());
    EXPECT_EQ(CheckCertificateTable(path.c_str()), 0);
    EXPECT_EQ(g_log.maps.load(), 1);
    EXPECT_TRUE(MutexIsFree());
}

// Another kind of object under the mutex's name: no mutex can be had, and
// the check runs unlocked.
TEST_F(CertificateTableTest, RunsUnlockedWhenNoMutexCanBeHad) {
    HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, kMutexName);
    ASSERT_NE(squatter, nullptr);
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, kMutexName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CheckCertificateTable(Write(L"plain.exe", Pe32().Bytes()).c_str()), 0);
    EXPECT_EQ(CheckCertificateTable(Write(L"signed.exe", Pe32().Table(CertificateEntries({16})).Bytes()).c_str()), 1);
    EXPECT_EQ(g_log.unmaps.load(), 2);
    CloseHandle(squatter);
}

// The first check holds the mutex while it is mapped: the second, started
// then, maps only after the first has unmapped.
struct TurnLog {
    HANDLE firstMapped;
    HANDLE letFirstGo;
    std::atomic<int> mapped{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> calls{0};
};
TurnLog* g_turns = nullptr;

BOOL WINAPI TurnTakingMap(PCSTR name, PCSTR dllPath, PLOADED_IMAGE image, BOOL dotDll, BOOL readOnly) {
    const BOOL ok = MapAndLoad(name, dllPath, image, dotDll, readOnly);
    const int now = ++g_turns->mapped;
    if (now > g_turns->mostAtOnce) g_turns->mostAtOnce = now;
    if (++g_turns->calls == 1) {
        SetEvent(g_turns->firstMapped);
        WaitForSingleObject(g_turns->letFirstGo, INFINITE);
    }
    return ok;
}

BOOL WINAPI TurnTakingUnmap(PLOADED_IMAGE image) {
    --g_turns->mapped;
    return UnMapAndLoad(image);
}

TEST_F(CertificateTableTest, TwoThreadsTakeTurns) {
    const std::wstring path = Write(L"turns.exe", Pe32().Table(CertificateEntries({16})).Bytes());
    TurnLog turns;
    turns.firstMapped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    turns.letFirstGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_turns = &turns;
    GetTrustSeam().mapAndLoad = &TurnTakingMap;
    GetTrustSeam().unMapAndLoad = &TurnTakingUnmap;

    int first = -1, second = -1;
    std::thread one([&] { first = CheckCertificateTable(path.c_str()); });
    EXPECT_EQ(WaitForSingleObject(turns.firstMapped, 10000), WAIT_OBJECT_0);
    std::thread two([&] { second = CheckCertificateTable(path.c_str()); });
    Sleep(200);  // time for the second thread to reach the mutex
    EXPECT_EQ(turns.calls.load(), 1) << "the second check mapped while the first held the file";
    SetEvent(turns.letFirstGo);
    one.join();
    two.join();

    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(turns.calls.load(), 2);
    EXPECT_EQ(turns.mostAtOnce.load(), 1);
    g_turns = nullptr;
    CloseHandle(turns.firstMapped);
    CloseHandle(turns.letFirstGo);
}

}  // namespace
