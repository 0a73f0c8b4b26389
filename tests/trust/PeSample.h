// Minimal PE32 and PE32+ images with a chosen certificate table, and a
// DOS-only image, written by the tests themselves. Layout: DOS header, NT
// headers at kNtOffset, 0x200 bytes of headers, one section of raw data,
// then the tail (usually the certificate table) at TailOffset().
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace wexotest {

constexpr DWORD kNtOffset = 0x80;
constexpr DWORD kPe32CertEntry = kNtOffset + 152;      // data directory 4, PE32
constexpr DWORD kPe32PlusCertEntry = kNtOffset + 168;  // data directory 4, PE32+

class PeSample {
public:
    // Optional-header magic: 0x10B PE32, 0x20B PE32+; any other value keeps
    // the PE32 layout.
    PeSample& Magic(WORD magic);
    PeSample& DataDirectories(DWORD count);
    PeSample& Sections(WORD count);
    PeSample& SectionRawSize(DWORD size);  // a multiple of 0x200
    // The tail becomes the certificate table: the entry points at it.
    PeSample& Table(std::vector<BYTE> table);
    // The certificate-table entry itself, written at its fixed place.
    PeSample& Entry(DWORD offset, DWORD size);
    PeSample& Tail(std::vector<BYTE> tail);
    // A 32-bit value written at a file offset after everything else.
    PeSample& Poke(DWORD offset, DWORD value);
    PeSample& CutAt(size_t fileSize);

    DWORD TailOffset() const { return 0x200 + sectionRawSize_; }
    std::vector<BYTE> Bytes() const;

private:
    WORD magic_ = 0x10B;
    DWORD directories_ = 16;
    WORD sections_ = 1;
    DWORD sectionRawSize_ = 0x200;
    DWORD entryOffset_ = 0;
    DWORD entrySize_ = 0;
    std::vector<BYTE> tail_;
    std::vector<std::pair<DWORD, DWORD>> pokes_;
    size_t cutAt_ = SIZE_MAX;
};

// WIN_CERTIFICATE entries one after the other, each at a multiple of 8: the
// given dwLength, wRevision 0x200, wCertificateType 2 (PKCS#7), zeros up to
// the length rounded up to 8. An entry of length 0, 0xFFFFFFFF or over 64 KiB
// is written as 16 bytes: its header and 8 zeros.
std::vector<BYTE> CertificateEntries(std::initializer_list<DWORD> lengths);
// `count` entries of 8 bytes each.
std::vector<BYTE> EightByteEntries(size_t count);

// An MZ executable with no NT headers.
std::vector<BYTE> DosOnlyImage();

void WriteBytes(const std::wstring& path, const std::vector<BYTE>& bytes);

}  // namespace wexotest
