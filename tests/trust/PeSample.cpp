#include "PeSample.h"

#include <cstring>
#include <stdexcept>

namespace wexotest {

namespace {

constexpr DWORD kHeadersSize = 0x200;
constexpr DWORD kSectionRva = 0x1000;

void Put16(std::vector<BYTE>& b, size_t at, WORD v) { std::memcpy(&b[at], &v, sizeof(v)); }
void Put32(std::vector<BYTE>& b, size_t at, DWORD v) { std::memcpy(&b[at], &v, sizeof(v)); }

DWORD RoundUp(DWORD value, DWORD unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

PeSample& PeSample::Magic(WORD magic) { magic_ = magic; return *this; }
PeSample& PeSample::DataDirectories(DWORD count) { directories_ = count; return *this; }
PeSample& PeSample::Sections(WORD count) { sections_ = count; return *this; }
PeSample& PeSample::SectionRawSize(DWORD size) { sectionRawSize_ = size; return *this; }
PeSample& PeSample::Tail(std::vector<BYTE> tail) { tail_ = std::move(tail); return *this; }
PeSample& PeSample::Poke(DWORD offset, DWORD value) { pokes_.emplace_back(offset, value); return *this; }
PeSample& PeSample::CutAt(size_t fileSize) { cutAt_ = fileSize; return *this; }

PeSample& PeSample::Entry(DWORD offset, DWORD size) {
    entryOffset_ = offset;
    entrySize_ = size;
    return *this;
}

PeSample& PeSample::Table(std::vector<BYTE> table) {
    Entry(TailOffset(), static_cast<DWORD>(table.size()));
    return Tail(std::move(table));
}

std::vector<BYTE> PeSample::Bytes() const {
    const bool plus = magic_ == 0x20B;
    const DWORD directoriesAt = plus ? 112 : 96;  // from the optional header
    const DWORD optionalSize = directoriesAt + 8 * directories_;
    std::vector<BYTE> b(kHeadersSize + sectionRawSize_);
    if (kNtOffset + 24 + optionalSize + 40 * sections_ > kHeadersSize) {
        throw std::logic_error("headers do not fit");
    }
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, kNtOffset);
    std::memcpy(&b[kNtOffset], "PE\0\0", 4);
    const DWORD file = kNtOffset + 4;
    Put16(b, file + 0, plus ? 0x8664 : 0x14C);
    Put16(b, file + 2, sections_);
    Put16(b, file + 16, static_cast<WORD>(optionalSize));
    Put16(b, file + 18, plus ? 0x0022 : 0x0102);
    const DWORD opt = kNtOffset + 24;
    Put16(b, opt + 0, magic_);
    Put32(b, opt + 16, kSectionRva);  // entry point
    Put32(b, opt + 20, kSectionRva);  // base of code
    if (plus) {
        Put32(b, opt + 24, 0x40000000);
    } else {
        Put32(b, opt + 28, 0x400000);
    }
    Put32(b, opt + 32, 0x1000);  // section alignment
    Put32(b, opt + 36, 0x200);   // file alignment
    Put16(b, opt + 40, 4);       // operating-system version
    Put16(b, opt + 48, 4);       // subsystem version
    Put32(b, opt + 56, kSectionRva + RoundUp(sectionRawSize_, 0x1000));
    Put32(b, opt + 60, kHeadersSize);
    Put16(b, opt + 68, IMAGE_SUBSYSTEM_WINDOWS_CUI);
    Put32(b, opt + directoriesAt - 4, directories_);
    for (WORD i = 0; i < sections_; ++i) {
        const DWORD section = opt + optionalSize + 40 * i;
        std::memcpy(&b[section], ".text", 5);
        Put32(b, section + 8, sectionRawSize_);
        Put32(b, section + 12, kSectionRva);
        Put32(b, section + 16, sectionRawSize_);
        Put32(b, section + 20, kHeadersSize);
        Put32(b, section + 36, 0x60000020);
    }
    const DWORD entry = plus ? kPe32PlusCertEntry : kPe32CertEntry;
    Put32(b, entry, entryOffset_);
    Put32(b, entry + 4, entrySize_);
    b.insert(b.end(), tail_.begin(), tail_.end());
    for (const auto& poke : pokes_) Put32(b, poke.first, poke.second);
    if (cutAt_ < b.size()) b.resize(cutAt_);
    return b;
}

std::vector<BYTE> CertificateEntries(std::initializer_list<DWORD> lengths) {
    std::vector<BYTE> table;
    for (DWORD length : lengths) {
        const bool headerOnly = length == 0 || length == 0xFFFFFFFF || length > 0x10000;
        const size_t at = table.size();
        table.resize(at + (headerOnly ? 16 : RoundUp(length, 8)));
        Put32(table, at, length);
        if (table.size() >= at + 8) {
            Put16(table, at + 4, 0x200);
            Put16(table, at + 6, 2);
        }
    }
    return table;
}

std::vector<BYTE> EightByteEntries(size_t count) {
    std::vector<BYTE> table(8 * count);
    for (size_t i = 0; i < count; ++i) {
        Put32(table, 8 * i, 8);
        Put16(table, 8 * i + 4, 0x200);
        Put16(table, 8 * i + 6, 2);
    }
    return table;
}

std::vector<BYTE> DosOnlyImage() {
    std::vector<BYTE> b(0x200);
    b[0] = 'M';
    b[1] = 'Z';
    Put16(b, 2, 0x90);  // bytes on the last page
    Put16(b, 4, 1);     // pages
    Put16(b, 8, 4);     // header paragraphs
    b[0x40] = 0xCD;     // int 20h
    b[0x41] = 0x20;
    return b;
}

void WriteBytes(const std::wstring& path, const std::vector<BYTE>& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create sample");
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes.size()) throw std::runtime_error("cannot write sample");
}

}  // namespace wexotest
