// Times the formatter against the runtime's _snwprintf making the same text,
// in the same run: prints the time per call of each and their ratio.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "config/StringFormat.h"

using namespace QLMStringUtils;

namespace {

constexpr int kCalls = 1000000;
// The best of a few rounds, so that a busy machine disturbs the ratio less.
constexpr int kRounds = 5;

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
}

template <typename Body>
double TimePerCall(Body body) {
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < kCalls; ++i) body(i);
        QueryPerformanceCounter(&end);
        const double perCall = Seconds(start, end) / kCalls * 1e9;
        if (round == 0 || perCall < best) best = perCall;
    }
    return best;
}

void Report(const char* name, double formatter, double runtime) {
    std::printf("%-28s formatter %7.1f ns  _snwprintf %7.1f ns  ratio %.2f\n", name, formatter,
                runtime, formatter / runtime);
}

}  // namespace

int main() {
    wchar_t buffer[260];
    unsigned checksum = 0;

    const double plainFormatter = TimePerCall([&](int i) {
        checksum += FormatStringW(buffer, 260, L"{d}", IntArg(i));
    });
    const double plainRuntime = TimePerCall([&](int i) {
        checksum += _snwprintf(buffer, 259, L"%d", i);
    });

    const FormatArg name = WideArg(L"ComCfg");
    const double mixedFormatter = TimePerCall([&](int i) {
        checksum += FormatStringW(buffer, 260, L"id {0,10:x} = {1}", IntArg(i), name);
    });
    const double mixedRuntime = TimePerCall([&](int i) {
        checksum += _snwprintf(buffer, 259, L"id %10x = %s", i, L"ComCfg");
    });

    Report("\"{d}\"", plainFormatter, plainRuntime);
    Report("\"id {0,10:x} = {1}\"", mixedFormatter, mixedRuntime);
    std::printf("(checksum %u)\n", checksum);
    return 0;
}
