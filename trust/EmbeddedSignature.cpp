#include "trust/EmbeddedSignature.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/WinResources.h"
#include "trust/BigNum.h"
#include "trust/ModuleSigningKey.h"

namespace {

DWORD ReadLittleEndian32(const BYTE* bytes) {
    return DWORD(bytes[0]) | (DWORD(bytes[1]) << 8) | (DWORD(bytes[2]) << 16) |
           (DWORD(bytes[3]) << 24);
}

// Moves the file pointer to `offset` from the start. The distance is a signed
// 32-bit number, so an offset of 2^31 or more fails.
bool SeekTo(HANDLE file, DWORD offset) {
    if (offset > DWORD(MAXLONG)) return false;
    return SetFilePointer(file, LONG(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

bool ReadExactly(HANDLE file, DWORD offset, BYTE* buffer, DWORD length) {
    DWORD read = 0;
    return SeekTo(file, offset) && ReadFile(file, buffer, length, &read, nullptr) && read == length;
}

// The signature offset from the DOS header, checked against its complement.
// Offset: untouched on failure.
bool ReadSignatureOffset(HANDLE file, DWORD& signatureOffset) {
    BYTE header[kModuleHeaderSize];
    if (!ReadExactly(file, 0, header, sizeof header)) return false;
    if (header[0] != 'M' || header[1] != 'Z') return false;
    const DWORD offset = ReadLittleEndian32(header + kSignatureOffsetOffset);
    const DWORD checkWord = ReadLittleEndian32(header + kCheckWordOffset);
    if (offset == 0 || offset > kMaxSignatureOffset || ~offset != checkWord) return false;
    signatureOffset = offset;
    return true;
}

// The record that the signature block at `signatureOffset` yields.
// Record: untouched on failure.
bool ReadSignatureRecord(HANDLE file, DWORD signatureOffset, ModuleSignatureRecord& record) {
    ModuleSignatureBlock block;
    BYTE bytes[kModuleSignatureRecordSize];
    if (!ReadExactly(file, signatureOffset, block.s, sizeof block.s)) return false;
    if (!RsaPublicOperation(block.s, sizeof block.s, bytes, kModuleSignatureRecordSize)) return false;
    record.regionOffset = ReadLittleEndian32(bytes);
    record.regionLength = ReadLittleEndian32(bytes + 4);
    memcpy(record.digest, bytes + 8, sizeof record.digest);
    return true;
}

// A region that ends past the end of the file cannot be read whole; finding
// that out before allocating keeps an unsigned file from making us commit up
// to 4 GiB for a length that is random.
bool RegionFitsFile(HANDLE file, const ModuleSignatureRecord& record) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return false;
    const ULONGLONG end = ULONGLONG(record.regionOffset) + record.regionLength;
    return record.regionLength == 0 || end <= ULONGLONG(size.QuadPart);
}

// Reads the region whole into one buffer and compares its digest.
bool RegionMatchesDigest(HANDLE file, const ModuleSignatureRecord& record) {
    if (!SeekTo(file, record.regionOffset) || !RegionFitsFile(file, record)) return false;
    std::unique_ptr<BYTE[]> region(new (std::nothrow) BYTE[record.regionLength]);
    if (!region) return false;
    DWORD read = 0;
    if (!ReadFile(file, region.get(), record.regionLength, &read, nullptr) ||
        read != record.regionLength) {
        return false;
    }
    BYTE digest[kMd5DigestSize];
    MD5OfBuffer(digest, region.get(), record.regionLength);
    return memcmp(digest, record.digest, sizeof digest) == 0;
}

}  // namespace

BOOL VerifyEmbeddedFileSignature(const wchar_t* path) {
    if (!path) return FALSE;
    wexo::ScopedFileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return FALSE;
    DWORD signatureOffset = 0;
    ModuleSignatureRecord record;
    if (!ReadSignatureOffset(file.Get(), signatureOffset) ||
        !ReadSignatureRecord(file.Get(), signatureOffset, record)) {
        return FALSE;
    }
    return RegionMatchesDigest(file.Get(), record) ? TRUE : FALSE;
}

BOOL RsaPublicOperation(const BYTE* input, DWORD inputLength, BYTE* output,
                        const DWORD& outputLength) {
    BigNum x, modulus, exponent, result;
    if (!BigFromBytes(x, input, inputLength) ||
        !BigFromBytes(modulus, ModuleSigningKey.modulus, kModulusBytes) ||
        !BigFromBytes(exponent, ModuleSigningKey.exponent, kExponentBytes)) {
        return FALSE;
    }
    if (!BigModExp(result, x, exponent, modulus)) return FALSE;
    BigToBytes(result, output, outputLength);
    return TRUE;
}
