// Times the certificate-table check of a 200 MiB PE beside MapAndLoad and
// UnMapAndLoad of the same file alone, and prints the ratio. The check
// touches only the headers and the table's entries, so the two should be
// close.
#include <windows.h>
#include <imagehlp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PeSample.h"
#include "trust/CertificateTable.h"

namespace {

constexpr DWORD kSectionBytes = 200u << 20;
constexpr int kRounds = 200;

// Headers, 200 MiB of section data (a sparse run of zeros) and a table of
// 256 entries at the end: 255 of 8 bytes and one of 16.
bool WriteLargeSample(const std::wstring& path) {
    std::vector<BYTE> entries = wexotest::EightByteEntries(255);
    const std::vector<BYTE> last = wexotest::CertificateEntries({16});
    entries.insert(entries.end(), last.begin(), last.end());
    const wexotest::PeSample sample =
        wexotest::PeSample().SectionRawSize(kSectionBytes).Table(entries);
    std::vector<BYTE> bytes = sample.Bytes();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const std::vector<BYTE> table(bytes.begin() + sample.TailOffset(), bytes.end());
    bool ok = WriteFile(file, bytes.data(), 0x200, &written, nullptr) &&
              SetFilePointer(file, sample.TailOffset(), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
              WriteFile(file, table.data(), static_cast<DWORD>(table.size()), &written, nullptr);
    CloseHandle(file);
    return ok;
}

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

template <typename Fn>
double Time(Fn&& fn) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < kRounds; ++i) fn();
    QueryPerformanceCounter(&end);
    return Seconds(start, end) / kRounds;
}

}  // namespace

int main() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"wexo-certtable-bench.exe";
    if (!WriteLargeSample(path)) {
        std::printf("cannot write the sample\n");
        return 1;
    }
    const std::string ansi(path.begin(), path.end());
    if (CheckCertificateTable(path.c_str()) != 1) std::printf("unexpected answer 0\n");
    const double mapping = Time([&] {
        LOADED_IMAGE image = {};
        if (MapAndLoad(ansi.c_str(), nullptr, &image, FALSE, TRUE)) UnMapAndLoad(&image);
    });
    const double check = Time([&] { CheckCertificateTable(path.c_str()); });
    // The named mutex taken and given back, as the check does on each call.
    const double lock = Time([] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, L"6BE417DD-264A-4678-A036-74D2173ECCEB");
        WaitForSingleObject(mutex, INFINITE);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    std::printf("MapAndLoad+UnMapAndLoad: %.1f us, CheckCertificateTable: %.1f us, ratio %.2f\n",
                mapping * 1e6, check * 1e6, check / mapping);
    std::printf("of which the mutex alone: %.1f us; without it the ratio is %.2f\n", lock * 1e6,
                (check - lock) / mapping);
    DeleteFileW(path.c_str());
    return 0;
}
