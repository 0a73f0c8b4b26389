// The signature a suite module carries inside its own file.
//
// Layout of a signed module (offsets from the start of the file, integers
// little-endian):
//   0      "MZ"
//   0x30   check word: the bitwise complement of the signature offset
//   0x34   signature offset: not 0, at most kMaxSignatureOffset
//   signature offset: 128-byte block s, most significant byte first
// m = s^e mod N with ModuleSigningKey; the low-order 24 bytes of m, most
// significant first, are the record:
//   0..3   region offset (little-endian, below 2^31)
//   4..7   region length (little-endian)
//   8..23  MD5 digest of the region's bytes
// Nothing else of the file takes part in the check.
#pragma once

#include <windows.h>

#include "trust/Md5.h"

constexpr DWORD kModuleHeaderSize = 64;
constexpr DWORD kCheckWordOffset = 0x30;
constexpr DWORD kSignatureOffsetOffset = 0x34;
constexpr DWORD kMaxSignatureOffset = 0x12C00000;  // 300 MiB

// The signature as it is stored in the file.
struct ModuleSignatureBlock {
    BYTE s[128];
};
// The record, as read from the low-order bytes of m.
struct ModuleSignatureRecord {
    DWORD regionOffset;
    DWORD regionLength;
    BYTE digest[kMd5DigestSize];
};
constexpr DWORD kModuleSignatureBlockSize = sizeof(ModuleSignatureBlock);
constexpr DWORD kModuleSignatureRecordSize = 24;

// TRUE when the module file at `path` carries a valid embedded signature:
// the holder of the signing key signed a record naming a region of this file,
// and that region is unaltered. FALSE for every failure (the file cannot be
// opened, is short, has no MZ, a bad or mismatched signature offset, a region
// outside the file, a differing digest), with no reason given and no trace.
//
// Call it on the very path that is loaded next. The file is opened with read
// sharing only, so no writer can change it during the check; it is closed
// before the call returns, so a load afterwards opens the file again, and a
// file replaced in between is not covered by the check.
// Thread-safe: it uses only locals and the read-only key.
BOOL VerifyEmbeddedFileSignature(const wchar_t* path);

// x^e mod N with ModuleSigningKey, for x the `inputLength` bytes of `input`
// (most significant first). Writes exactly `outputLength` bytes: the
// low-order bytes of the result, most significant first, zeros in front.
// FALSE when the input is longer than 1,024 bytes or holds more than 1,021
// significant bytes, or the arithmetic fails.
// Output: untouched on failure.
BOOL RsaPublicOperation(const BYTE* input, DWORD inputLength, BYTE* output,
                        const DWORD& outputLength);
