// Times Set followed by Get of a 4-byte value against the same write and
// read made directly with the structured-storage calls (open, walk to the
// stream, write or read, close), in the same run; prints the ratio.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "common/WinResources.h"
#include "config/QLMConfig.h"

using QLMConfig::ConfigPtr;
using QLMConfig::CQLMConfig;
using wexo::ComPtr;

namespace {

constexpr int kPairs = 2000;
constexpr int kRounds = 3;

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / frequency.QuadPart;
}

template <typename Body>
double MicrosecondsPerPair(Body body) {
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double start = Now();
        for (int i = 0; i < kPairs; ++i) body(i);
        const double perPair = (Now() - start) / kPairs * 1e6;
        if (round == 0 || perPair < best) best = perPair;
    }
    return best;
}

// The bare platform calls: open the file, walk to the stream, one
// operation, close everything (innermost first, as the store does).
bool DirectAccess(const std::wstring& file, bool write, int32_t* value) {
    const DWORD mode = (write ? STGM_READWRITE : STGM_READ) | STGM_SHARE_EXCLUSIVE;
    ComPtr<IStorage> root, qlm, comCfg;
    ComPtr<IStream> stream;
    if (FAILED(StgOpenStorage(file.c_str(), nullptr, mode, nullptr, 0, root.Receive())) ||
        FAILED(root->OpenStorage(L"QLM", nullptr, mode, nullptr, 0, qlm.Receive())) ||
        FAILED(qlm->OpenStorage(L"ComCfg", nullptr, mode, nullptr, 0, comCfg.Receive())) ||
        FAILED(comCfg->OpenStream(L"Value", nullptr, mode, 0, stream.Receive())))
        return false;
    ULONG count = 0;
    return write ? SUCCEEDED(stream->Write(value, sizeof *value, &count))
                 : SUCCEEDED(stream->Read(value, sizeof *value, &count));
}

}  // namespace

int main() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"wexo_store_bench";
    CreateDirectoryW(dir.c_str(), nullptr);

    ConfigPtr config(new CQLMConfig(), true);
    if (!config->Init(424242, dir.c_str(), FALSE)) return 1;
    int32_t value = 1;
    if (!config->Set(L"Value", &value, sizeof value)) return 1;  // the file and the stream exist
    const std::wstring file = config->StorePath();

    unsigned failures = 0;
    const double store = MicrosecondsPerPair([&](int i) {
        int32_t out = 0;
        UINT length = 0;
        failures += !config->Set(L"Value", &i, sizeof i);
        failures += !config->Get(L"Value", &out, sizeof out, &length);
    });
    const double direct = MicrosecondsPerPair([&](int i) {
        int32_t in = i, out = 0;
        failures += !DirectAccess(file, true, &in);
        failures += !DirectAccess(file, false, &out);
    });
    std::printf("Set+Get %8.1f us  direct write+read %8.1f us  ratio %.2f  (%d pairs, best of %d; %u failures)\n",
                store, direct, store / direct, kPairs, kRounds, failures);
    DeleteFileW(file.c_str());
    RemoveDirectoryW(dir.c_str());
    return failures ? 1 : 0;
}
