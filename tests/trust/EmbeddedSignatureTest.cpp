#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "TestSupport.h"
#include "TrustTestSupport.h"
#include "common/WinResources.h"
#include "trust/EmbeddedSignature.h"
#include "trust/Md5.h"

using namespace trusttest;
using namespace wexotest;

namespace {

void PutWord(std::string& bytes, size_t offset, DWORD value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = char(value >> (8 * i));
}

DWORD GetWord(const std::string& bytes, size_t offset) {
    DWORD value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(bytes[offset + i]);
    return value;
}

// The signature offset and its check word, both right.
void PutSignatureOffset(std::string& bytes, DWORD offset) {
    PutWord(bytes, kSignatureOffsetOffset, offset);
    PutWord(bytes, kCheckWordOffset, ~offset);
}

const BYTE* Bytes(const std::string& text) { return reinterpret_cast<const BYTE*>(text.data()); }

class EmbeddedSignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        signed_ = ReadFixture(L"signed-module.dll");
        ASSERT_GT(signed_.size(), kModuleHeaderSize + kModuleSignatureBlockSize);
        blockOffset_ = signed_.size() - kModuleSignatureBlockSize;
        ASSERT_EQ(blockOffset_, GetWord(signed_, kSignatureOffsetOffset));
    }

    // Verifies `bytes` as a module file, then checks that the verifier has
    // closed the file again by deleting it.
    BOOL VerifyBytes(const std::string& bytes) {
        const std::wstring path = dir_.Path() + L"module.dll";
        WriteTextFile(path, bytes);
        const BOOL result = VerifyEmbeddedFileSignature(path.c_str());
        EXPECT_TRUE(DeleteFileW(path.c_str())) << "file still open, error " << GetLastError();
        return result;
    }

    std::string Mutated(const std::function<void(std::string&)>& mutate) const {
        std::string bytes = signed_;
        mutate(bytes);
        return bytes;
    }

    // The bytes that take part in the check are those of the signed file.
    bool CheckedBytesIntact(const std::string& bytes) const {
        auto same = [&](size_t offset, size_t length) {
            return bytes.compare(offset, length, signed_, offset, length) == 0;
        };
        return bytes.size() >= signed_.size() && same(0, 2) && same(kCheckWordOffset, 8) &&
               same(kModuleHeaderSize, signed_.size() - kModuleHeaderSize);
    }

    ScratchDir dir_;
    std::string signed_;
    size_t blockOffset_ = 0;
};

}  // namespace

TEST_F(EmbeddedSignatureTest, SignedModuleVerifiesAndStillLoads) {
    const std::wstring path = SigningDir() + L"signed-module.dll";
    EXPECT_TRUE(VerifyEmbeddedFileSignature(path.c_str()));

    wexo::ScopedModule module(LoadLibraryW(path.c_str()));
    ASSERT_TRUE(module) << "error " << GetLastError();
    auto marker = wexo::GetProcAs<DWORD(WINAPI*)()>(module.Get(), "SignedModuleMarker");
    ASSERT_NE(nullptr, marker);
    EXPECT_EQ(0x5109EDu, marker());
}

TEST_F(EmbeddedSignatureTest, UnsignedMissingAndUnnamedFilesFail) {
    EXPECT_FALSE(VerifyEmbeddedFileSignature((TestBinDir() + L"SignedModule.dll").c_str()));
    EXPECT_FALSE(VerifyEmbeddedFileSignature((dir_.Path() + L"missing.dll").c_str()));
    EXPECT_FALSE(VerifyEmbeddedFileSignature(nullptr));
}

TEST_F(EmbeddedSignatureTest, EveryDamagedCheckedPartIsRejected) {
    const size_t size = signed_.size();
    struct Row {
        const char* name;
        std::function<void(std::string&)> mutate;
    } rows[] = {
        {"empty file", [](std::string& b) { b.clear(); }},
        {"63 bytes", [](std::string& b) { b.resize(63); }},
        {"no M", [](std::string& b) { b[0] = 'Z'; }},
        {"no Z", [](std::string& b) { b[1] = 'z'; }},
        {"offset 0, check word all ones", [](std::string& b) { PutSignatureOffset(b, 0); }},
        {"offset above 0x12C00000", [](std::string& b) { PutSignatureOffset(b, kMaxSignatureOffset + 1); }},
        {"offset 0xFFFFFFFF", [](std::string& b) { PutSignatureOffset(b, 0xFFFFFFFF); }},
        {"block past the end", [=](std::string& b) { PutSignatureOffset(b, DWORD(size - 127)); }},
        {"block cut short", [](std::string& b) { b.pop_back(); }},
        {"block byte changed", [](std::string& b) { b.back() ^= 1; }},
        {"first region byte changed", [](std::string& b) { b[kModuleHeaderSize] ^= 0x80; }},
        {"middle region byte changed", [=](std::string& b) { b[size / 2] ^= 0x01; }},
        {"last region byte changed", [=](std::string& b) { b[size - 129] ^= 0x10; }},
        {"block moved, offset not", [=](std::string& b) { b.insert(size - 128, 1, '\0'); }},
    };
    for (const Row& row : rows) EXPECT_FALSE(VerifyBytes(Mutated(row.mutate))) << row.name;

    for (int bit = 0; bit < 32; ++bit) {
        std::string bytes = signed_;
        PutWord(bytes, kCheckWordOffset, GetWord(bytes, kCheckWordOffset) ^ (1u << bit));
        EXPECT_FALSE(VerifyBytes(bytes)) << "check word bit " << bit;
    }
}

TEST_F(EmbeddedSignatureTest, BytesOutsideTheCheckedPartsDoNotMatter) {
    std::string bytes = signed_;
    for (size_t i = 2; i < kCheckWordOffset; ++i) bytes[i] = char(0xFF - i);
    for (size_t i = kCheckWordOffset + 8; i < kModuleHeaderSize; ++i) bytes[i] = char(i);
    bytes += "bytes after the block";
    EXPECT_TRUE(VerifyBytes(bytes));

    // The block may stand anywhere the header words point to.
    bytes.insert(blockOffset_, "gap");
    PutSignatureOffset(bytes, DWORD(blockOffset_ + 3));
    EXPECT_TRUE(VerifyBytes(bytes));
}

TEST_F(EmbeddedSignatureTest, RegionsAtTheLimits) {
    struct Row {
        const wchar_t* fixture;
        bool verifies;
        const char* name;
    } rows[] = {
        {L"region-to-end.bin", true, "region ending at the file's last byte"},
        {L"region-past-end.bin", false, "region one byte longer than the file, digest of what is there"},
        {L"region-at-2g.bin", false, "region offset 2^31, length 0"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.verifies, !!VerifyBytes(ReadFixture(row.fixture))) << row.name;

    std::string toEnd = ReadFixture(L"region-to-end.bin");
    toEnd.back() ^= 0x01;
    EXPECT_FALSE(VerifyBytes(toEnd)) << "the last byte is inside the region";

    std::string empty = ReadFixture(L"empty-region.bin");  // offset 0x7FFFFFFF, length 0
    EXPECT_TRUE(VerifyBytes(empty));
    for (size_t i = kModuleHeaderSize + kModuleSignatureBlockSize; i < empty.size(); ++i) empty[i] ^= 0x5A;
    EXPECT_TRUE(VerifyBytes(empty)) << "an empty region covers no byte";
}

TEST_F(EmbeddedSignatureTest, RecordWithMoreThan24SignificantBytesVerifies) {
    const std::string wide = ReadFixture(L"wide-record.dll");
    BYTE m[kModuleSignatureBlockSize];
    ASSERT_TRUE(RsaPublicOperation(Bytes(wide) + wide.size() - kModuleSignatureBlockSize,
                                   kModuleSignatureBlockSize, m, kModuleSignatureBlockSize));
    const BYTE zeros[kModuleSignatureBlockSize - kModuleSignatureRecordSize] = {};
    ASSERT_NE(0, memcmp(zeros, m, sizeof zeros)) << "the fixture's m has bytes above the record";
    EXPECT_TRUE(VerifyBytes(wide));
}

// The block is placed at exactly 0x12C00000 of a 300 MiB file (sparse under
// Wine on Linux; NTFS fills the gap with zeros); its record names an empty
// region, so nothing else of the file matters.
TEST_F(EmbeddedSignatureTest, SignatureOffsetLimitIsInclusive) {
    const std::string source = ReadFixture(L"empty-region.bin");
    const std::string block = source.substr(kModuleHeaderSize, kModuleSignatureBlockSize);
    for (DWORD offset : {kMaxSignatureOffset, kMaxSignatureOffset + 1}) {
        const std::wstring path = dir_.Path() + L"large.dll";
        {
            wexo::ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(file) << GetLastError();
            std::string header = source.substr(0, kModuleHeaderSize);
            PutSignatureOffset(header, offset);
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(file.Get(), header.data(), kModuleHeaderSize, &written, nullptr));
            ASSERT_NE(INVALID_SET_FILE_POINTER, SetFilePointer(file.Get(), LONG(offset), nullptr, FILE_BEGIN));
            ASSERT_TRUE(WriteFile(file.Get(), block.data(), kModuleSignatureBlockSize, &written, nullptr));
        }
        EXPECT_EQ(offset == kMaxSignatureOffset, !!VerifyEmbeddedFileSignature(path.c_str()))
            << std::hex << "offset 0x" << offset;
        EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
    }
}

TEST_F(EmbeddedSignatureTest, OnlyReadersMayShareTheFile) {
    const std::wstring path = dir_.Path() + L"shared.dll";
    WriteTextFile(path, signed_);
    {
        wexo::ScopedFileHandle reader(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(reader);
        EXPECT_TRUE(VerifyEmbeddedFileSignature(path.c_str())) << "beside a reader";
    }
    wexo::ScopedFileHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_FALSE(VerifyEmbeddedFileSignature(path.c_str())) << "while a writer holds the file";
}

TEST_F(EmbeddedSignatureTest, PublicOperationYieldsTheSignedRecord) {
    BYTE record[kModuleSignatureRecordSize + 4];
    memset(record, 0xEE, sizeof record);
    ASSERT_TRUE(RsaPublicOperation(Bytes(signed_) + blockOffset_, kModuleSignatureBlockSize, record,
                                   kModuleSignatureRecordSize));
    EXPECT_EQ(0xEEEEEEEEu, GetWord(std::string(reinterpret_cast<char*>(record), sizeof record),
                                   kModuleSignatureRecordSize))
        << "written past the output length";

    const std::string bytes(reinterpret_cast<char*>(record), kModuleSignatureRecordSize);
    EXPECT_EQ(kModuleHeaderSize, GetWord(bytes, 0));
    EXPECT_EQ(blockOffset_ - kModuleHeaderSize, GetWord(bytes, 4));
    BYTE digest[kMd5DigestSize];
    MD5OfBuffer(digest, Bytes(signed_) + kModuleHeaderSize, DWORD(blockOffset_ - kModuleHeaderSize));
    EXPECT_EQ(0, memcmp(digest, record + 8, sizeof digest));

    // A longer output is the same number with zeros in front.
    BYTE wide[kModuleSignatureBlockSize + 2];
    ASSERT_TRUE(RsaPublicOperation(Bytes(signed_) + blockOffset_, kModuleSignatureBlockSize, wide, sizeof wide));
    EXPECT_EQ(0, wide[0] | wide[1]);
    EXPECT_EQ(0, memcmp(record, wide + sizeof wide - kModuleSignatureRecordSize, kModuleSignatureRecordSize));
}

TEST_F(EmbeddedSignatureTest, PublicOperationLeavesTheOutputUntouchedOnFailure) {
    const std::string tooLong(1025, '\0');
    BYTE out[8];
    memset(out, 0xEE, sizeof out);
    EXPECT_FALSE(RsaPublicOperation(Bytes(tooLong), 1025, out, sizeof out));
    const std::string significant(1022, '\x01');
    EXPECT_FALSE(RsaPublicOperation(Bytes(significant), 1022, out, sizeof out));
    for (BYTE b : out) EXPECT_EQ(0xEE, b);
}

// Thousands of damaged forms of a signed module: none crashes, and exactly
// those whose checked bytes are intact verify.
TEST_F(EmbeddedSignatureTest, MutationsVerifyOnlyWhenTheCheckedBytesAreIntact) {
    std::mt19937 rng(7);
    const DWORD extremes[] = {0, 1, 63, 64, DWORD(blockOffset_ - 1), DWORD(blockOffset_), DWORD(blockOffset_ + 1),
                              DWORD(signed_.size()), kMaxSignatureOffset, kMaxSignatureOffset + 1,
                              0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const size_t extremeCount = sizeof extremes / sizeof extremes[0];
    int verified = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string bytes = signed_;
        switch (i % 6) {
        case 0:  // bit flips anywhere
            for (unsigned n = 1 + rng() % 3; n > 0; --n) bytes[rng() % bytes.size()] ^= char(1 << rng() % 8);
            break;
        case 1:  // bit flips in the header
            bytes[rng() % kModuleHeaderSize] ^= char(1 << rng() % 8);
            break;
        case 2:  // truncation
            bytes.resize(rng() % bytes.size());
            break;
        case 3: {  // header words set to extremes, matching or not
            const DWORD offset = extremes[rng() % extremeCount];
            PutWord(bytes, kSignatureOffsetOffset, offset);
            PutWord(bytes, kCheckWordOffset, rng() % 2 ? ~offset : extremes[rng() % extremeCount]);
            break;
        }
        case 4:  // a random block
            for (size_t j = blockOffset_; j < bytes.size(); ++j) bytes[j] = char(rng());
            break;
        case 5:  // bytes appended
            bytes.append(1 + rng() % 300, char(rng()));
            break;
        }
        const bool expected = CheckedBytesIntact(bytes);
        ASSERT_EQ(expected, !!VerifyBytes(bytes)) << "mutation " << i;
        verified += expected;
    }
    EXPECT_GT(verified, 0) << "no mutation kept the checked bytes intact";
}
