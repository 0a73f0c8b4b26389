#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "TrustTestSupport.h"
#include "trust/Md5.h"

using namespace trusttest;

namespace {

std::string Hex(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

std::string DigestOf(const std::string& message) {
    uint8_t digest[kMd5DigestSize + 4];
    memset(digest, 0xEE, sizeof digest);
    MD5OfBuffer(digest, Bytes(message), uint32_t(message.size()));
    EXPECT_EQ(0xEEEEEEEEu, *reinterpret_cast<uint32_t*>(digest + kMd5DigestSize)) << "written past 16 bytes";
    return Hex(digest, kMd5DigestSize);
}

// The digest of `message` fed in pieces of `piece` bytes, with an empty
// update between any two pieces.
std::string DigestInPieces(const std::string& message, size_t piece) {
    MD5Context context;
    MD5Init(&context);
    for (size_t at = 0; at < message.size(); at += piece) {
        const size_t size = std::min(piece, message.size() - at);
        MD5Update(&context, Bytes(message) + at, uint32_t(size));
        MD5Update(&context, Bytes(message), 0);
    }
    uint8_t digest[kMd5DigestSize];
    MD5Final(digest, &context);
    return Hex(digest, sizeof digest);
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
    struct Row {
        const char* message;
        const char* digest;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.digest, DigestOf(row.message)) << '"' << row.message << '"';
}

// Lengths around the padding boundaries; digests from Python's hashlib.
TEST(Md5, PaddingBoundaries) {
    struct Row {
        size_t length;
        const char* digest;
    } rows[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {57, "652b906d60af96844ebd21b674f35e93"},  {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
        {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
        {128, "e510683b3f5ffe4093d021808bc6ff70"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.digest, DigestOf(std::string(row.length, 'a'))) << row.length;
}

TEST(Md5, AnySplitGivesTheSameDigest) {
    std::string message;
    for (int i = 0; i < 1000; ++i) message += char(i * 37 + (i >> 3));
    const std::string whole = DigestOf(message);
    for (size_t piece : {1, 55, 56, 63, 64, 65, 127, 128, 129, 500, 999, 1000, 4096}) {
        EXPECT_EQ(whole, DigestInPieces(message, piece)) << "pieces of " << piece;
    }
    // Uneven pieces that cross the buffer at every offset.
    MD5Context context;
    MD5Init(&context);
    size_t at = 0;
    for (size_t piece = 0; at < message.size(); ++piece) {
        const size_t size = std::min(piece % 70, message.size() - at);
        MD5Update(&context, Bytes(message) + at, uint32_t(size));
        at += size;
    }
    uint8_t digest[kMd5DigestSize];
    MD5Final(digest, &context);
    EXPECT_EQ(whole, Hex(digest, sizeof digest));
}

TEST(Md5, FinalZeroesTheWholeContext) {
    MD5Context context;
    memset(&context, 0xCC, sizeof context);
    MD5Init(&context);
    MD5Update(&context, Bytes("some bytes left in the buffer"), 29);
    uint8_t digest[kMd5DigestSize];
    MD5Final(digest, &context);
    const MD5Context zeros = {};
    EXPECT_EQ(0, memcmp(&zeros, &context, sizeof context));
}

TEST(Md5, AgreesWithMd5sumOnAGeneratedFile) {
    const std::string sample = ReadFixture(L"md5-sample.bin");
    const std::string md5sum = ReadFixture(L"md5-sample.md5");
    ASSERT_GE(md5sum.size(), 32u);
    EXPECT_EQ(md5sum.substr(0, 32), DigestOf(sample));
    EXPECT_EQ(md5sum.substr(0, 32), DigestInPieces(sample, 100003));
}

// The bit count carries into its high word past 2^32 bits (512 MiB).
TEST(Md5, MessageLongerThan2To32Bits) {
    const std::string sample = ReadFixture(L"md5-sample.bin").substr(0, 1 << 20);
    std::istringstream expected(ReadFixture(L"md5-long.txt"));
    int repeats = 0;
    std::string digest;
    expected >> repeats >> digest;
    ASSERT_GT(uint64_t(repeats) * sample.size() * 8, uint64_t(1) << 32);
    MD5Context context;
    MD5Init(&context);
    for (int i = 0; i < repeats; ++i) MD5Update(&context, Bytes(sample), uint32_t(sample.size()));
    uint8_t out[kMd5DigestSize];
    MD5Final(out, &context);
    EXPECT_EQ(digest, Hex(out, sizeof out));
}
