// Times the embedded-signature check and its pieces beside the platform's own
// MD5 (advapi32) and RSA (bcrypt) on the same input, and prints the ratios.
// Run it from the test folder: wine trust_bench.exe
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/WinResources.h"
#include "trust/EmbeddedSignature.h"
#include "trust/Md5.h"
#include "trust/ModuleSigningKey.h"

namespace {

// The context of advapi32's MD5 functions.
struct PlatformMd5Context {
    ULONG count[2];
    ULONG state[4];
    unsigned char buffer[64];
    unsigned char digest[16];
};
using PlatformMd5Fn = void(WINAPI*)(PlatformMd5Context*);
using PlatformMd5UpdateFn = void(WINAPI*)(PlatformMd5Context*, const unsigned char*, unsigned int);

struct PlatformMd5 {
    PlatformMd5Fn init = nullptr;
    PlatformMd5UpdateFn update = nullptr;
    PlatformMd5Fn final = nullptr;

    bool Bind(HMODULE advapi) {
        init = wexo::GetProcAs<PlatformMd5Fn>(advapi, "MD5Init");
        update = wexo::GetProcAs<PlatformMd5UpdateFn>(advapi, "MD5Update");
        final = wexo::GetProcAs<PlatformMd5Fn>(advapi, "MD5Final");
        return init && update && final;
    }
    void Digest(const BYTE* data, DWORD size, BYTE out[16]) const {
        PlatformMd5Context context;
        init(&context);
        update(&context, data, size);
        final(&context);
        memcpy(out, context.digest, 16);
    }
};

double Seconds(const std::function<void()>& work, int repeats) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < repeats; ++i) work();
    QueryPerformanceCounter(&end);
    return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart) / repeats;
}

// The best of three runs, against noise from the rest of the machine.
double BestSeconds(const std::function<void()>& work, int repeats) {
    double best = Seconds(work, repeats);
    for (int run = 0; run < 2; ++run) best = std::min(best, Seconds(work, repeats));
    return best;
}

// RSA public-key operation with the same key through bcrypt, no padding.
class PlatformRsa {
public:
    ~PlatformRsa() {
        if (key_) BCryptDestroyKey(key_);
        if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    LONG Open() {
        LONG status = BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_RSA_ALGORITHM, nullptr, 0);
        if (status != 0) return status;
        std::vector<BYTE> blob(sizeof(BCRYPT_RSAKEY_BLOB) + kExponentBytes + kModulusBytes);
        auto* header = reinterpret_cast<BCRYPT_RSAKEY_BLOB*>(blob.data());
        header->Magic = BCRYPT_RSAPUBLIC_MAGIC;
        header->BitLength = kModulusBytes * 8;
        header->cbPublicExp = kExponentBytes;
        header->cbModulus = kModulusBytes;
        memcpy(&blob[sizeof *header], ModuleSigningKey.exponent, kExponentBytes);
        memcpy(&blob[sizeof *header + kExponentBytes], ModuleSigningKey.modulus, kModulusBytes);
        return BCryptImportKeyPair(algorithm_, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key_, blob.data(),
                                   ULONG(blob.size()), 0);
    }
    // Raw RSA where bcrypt offers it; Wine 8.0 implements only PKCS #1
    // padding, which then pads a record-sized input before the same power.
    LONG Encrypt(BYTE* input, BYTE* output) {
        ULONG written = 0;
        LONG status = BCryptEncrypt(key_, input, inputLength_, nullptr, nullptr, 0, output, kModulusBytes,
                                    &written, padding_);
        if (status != 0 && padding_ == BCRYPT_PAD_NONE) {
            padding_ = BCRYPT_PAD_PKCS1;
            inputLength_ = kModuleSignatureRecordSize;
            return Encrypt(input, output);
        }
        return status;
    }
    bool Raw() const { return padding_ == BCRYPT_PAD_NONE; }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
    ULONG padding_ = BCRYPT_PAD_NONE;
    ULONG inputLength_ = kModulusBytes;
};

void BenchMd5(const PlatformMd5& platform) {
    std::vector<BYTE> buffer(64u << 20);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = BYTE(i * 2654435761u >> 24);
    BYTE ours[16], theirs[16];
    const DWORD size = DWORD(buffer.size());
    const double ourTime = BestSeconds([&] { MD5OfBuffer(ours, buffer.data(), size); }, 1);
    const double theirTime = BestSeconds([&] { platform.Digest(buffer.data(), size, theirs); }, 1);
    const double mib = double(size) / (1 << 20);
    printf("MD5 of 64 MiB: MD5OfBuffer %.0f MiB/s, advapi32 %.0f MiB/s, throughput ratio %.2f%s\n",
           mib / ourTime, mib / theirTime, theirTime / ourTime,
           memcmp(ours, theirs, 16) ? " (DIGESTS DIFFER)" : "");
}

void BenchRsa() {
    BYTE input[kModulusBytes], ours[kModulusBytes], theirs[kModulusBytes];
    for (DWORD i = 0; i < kModulusBytes; ++i) input[i] = BYTE(i * 7 + 1);
    input[0] = 0;  // below the modulus, as the platform requires
    const DWORD length = kModulusBytes;
    const double ourTime = BestSeconds([&] { RsaPublicOperation(input, length, ours, length); }, 200);
    PlatformRsa platform;
    LONG status = platform.Open();
    if (status == 0) status = platform.Encrypt(input, theirs);
    if (status != 0) {
        printf("RSA public operation: RsaPublicOperation %.1f us; bcrypt failed (0x%08lx)\n",
               ourTime * 1e6, static_cast<unsigned long>(status));
        return;
    }
    const double theirTime = BestSeconds([&] { platform.Encrypt(input, theirs); }, 200);
    const char* check = !platform.Raw() ? " (bcrypt with PKCS #1 padding)"
                        : memcmp(ours, theirs, kModulusBytes) ? " (RESULTS DIFFER)" : "";
    printf("RSA public operation, 1024 bits: RsaPublicOperation %.1f us, bcrypt %.1f us, time ratio %.2f%s\n",
           ourTime * 1e6, theirTime * 1e6, ourTime / theirTime, check);
}

bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& data) {
    wexo::ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.Get(), &size)) return false;
    data.resize(size_t(size.QuadPart));
    DWORD read = 0;
    return ReadFile(file.Get(), data.data(), DWORD(data.size()), &read, nullptr) && read == data.size();
}

void BenchVerify(const PlatformMd5& platform, const std::wstring& path) {
    BOOL verified = FALSE;
    const double ourTime = BestSeconds([&] { verified = VerifyEmbeddedFileSignature(path.c_str()); }, 5);
    BYTE digest[16];
    const double theirTime = BestSeconds([&] {
        std::vector<BYTE> data;  // a fresh buffer each time, as the check has
        if (ReadWholeFile(path, data)) platform.Digest(data.data(), DWORD(data.size()), digest);
    }, 5);
    printf("16 MiB module: VerifyEmbeddedFileSignature %.1f ms (%s), read + advapi32 MD5 %.1f ms, "
           "time ratio %.2f\n", ourTime * 1e3, verified ? "verified" : "NOT VERIFIED", theirTime * 1e3,
           ourTime / theirTime);
}

std::wstring ExeDir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    return dir.substr(0, dir.rfind(L'\\') + 1);
}

}  // namespace

int main() {
    PlatformMd5 platform;
    if (!platform.Bind(GetModuleHandleW(L"advapi32.dll"))) {
        printf("advapi32 has no MD5Init/MD5Update/MD5Final\n");
        return 1;
    }
    BenchMd5(platform);
    BenchRsa();
    BenchVerify(platform, ExeDir() + L"signing\\module-16m.bin");
    return 0;
}
