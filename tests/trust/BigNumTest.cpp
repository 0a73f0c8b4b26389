#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "TrustTestSupport.h"
#include "trust/BigNum.h"

using namespace trusttest;

namespace {

// 2^(32 limbs) - 1: every limb all ones.
BigNum AllOnes(uint32_t limbs) {
    BigNum n = BigFromLimbs({});
    n.count = limbs;
    for (uint32_t i = 0; i < limbs; ++i) n.limbs[i] = 0xFFFFFFFF;
    return n;
}

BigNum Word(uint32_t w) {
    BigNum n;
    memset(&n, 0xAB, sizeof n);  // poisoned: BigSetWord must clear every limb
    BigSetWord(n, w);
    return n;
}

bool SameBits(const BigNum& a, const BigNum& b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(BigNumBasics, SetWordAndCopyWriteEveryLimb) {
    BigNum a = Word(7);
    EXPECT_TRUE(IsWellFormed(a));
    EXPECT_EQ("7", BigToHex(a));
    EXPECT_TRUE(IsWellFormed(Word(0)));

    BigNum copy;
    memset(&copy, 0xAB, sizeof copy);
    const BigNum source = AllOnes(3);
    BigCopy(copy, source);
    EXPECT_TRUE(SameBits(source, copy));
}

TEST(BigNumBasics, CompareRanksByCountThenLimbsFromTheTop) {
    struct Row {
        BigNum a, b;
        int expected;
    } rows[] = {
        {BigFromLimbs({0, 1}), BigFromLimbs({0xFFFFFFFF}), 1},
        {BigFromLimbs({0xFFFFFFFF}), BigFromLimbs({0, 1}), -1},
        {BigFromLimbs({0xFFFFFFFF, 1}), BigFromLimbs({0, 2}), -1},
        {BigFromLimbs({1, 2, 3}), BigFromLimbs({1, 2, 3}), 0},
        {BigFromLimbs({2, 2, 3}), BigFromLimbs({1, 2, 3}), 1},
        {Word(0), Word(0), 0},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        EXPECT_EQ(rows[i].expected, BigCompare(rows[i].a, rows[i].b)) << "row " << i;
    }
    EXPECT_EQ(1, BigCompareWord(BigFromLimbs({0, 1}), 0xFFFFFFFF));
    EXPECT_EQ(0, BigCompareWord(Word(5), 5));
    EXPECT_EQ(-1, BigCompareWord(Word(4), 5));
    EXPECT_EQ(1, BigCompareWord(Word(6), 5));
}

TEST(BigNumAddSub, CarriesAndBorrowsRunThroughEveryLimb) {
    BigNum a = AllOnes(2);
    ASSERT_EQ(1, BigAdd(a, Word(1)));
    EXPECT_TRUE(IsWellFormed(a));
    EXPECT_EQ("10000000000000000", BigToHex(a));

    ASSERT_EQ(1, BigSub(a, Word(1)));
    EXPECT_TRUE(IsWellFormed(a));
    EXPECT_EQ("ffffffffffffffff", BigToHex(a));

    BigNum shorter = Word(1);  // the count becomes the longer one's
    ASSERT_EQ(1, BigAdd(shorter, AllOnes(3)));
    EXPECT_EQ("1000000000000000000000000", BigToHex(shorter));
}

TEST(BigNumAddSub, CarryOutOfTheTopLimbFails) {
    BigNum a = AllOnes(kBigNumLimbs);
    EXPECT_EQ(0, BigAdd(a, Word(1)));
}

TEST(BigNumAddSub, EqualValuesSubtractToZeroOfOneLimb) {
    BigNum a = AllOnes(9);
    ASSERT_EQ(1, BigSub(a, AllOnes(9)));
    EXPECT_TRUE(IsWellFormed(a));
    EXPECT_EQ(1u, a.count);
    EXPECT_EQ("0", BigToHex(a));
}

TEST(BigNumAddSub, LargerFromSmallerFailsAndLeavesTheTargetUntouched) {
    BigNum a = BigFromLimbs({5, 1});
    const BigNum before = a;
    EXPECT_EQ(0, BigSub(a, BigFromLimbs({6, 1})));
    EXPECT_TRUE(SameBits(before, a));
    EXPECT_EQ(0, BigSub(a, BigFromLimbs({0, 0, 1})));
    EXPECT_TRUE(SameBits(before, a));
}

TEST(BigNumShifts, LimbShifts) {
    BigNum a = BigFromLimbs({1, 2, 3});
    BigShiftRightLimbs(a, 1);
    EXPECT_EQ("300000002", BigToHex(a));
    EXPECT_TRUE(IsWellFormed(a));

    for (uint32_t k : {2u, 3u, 300u}) {  // by the count or more: zero
        BigNum b = BigFromLimbs({1, 2});
        BigShiftRightLimbs(b, k);
        EXPECT_TRUE(IsWellFormed(b)) << k;
        EXPECT_EQ("0", BigToHex(b)) << k;
    }

    for (uint32_t k : {1u, 255u, 256u, 1000u}) {  // zero stays zero
        BigNum zero = Word(0);
        EXPECT_EQ(1, BigShiftLeftLimbs(zero, k)) << k;
        EXPECT_EQ(1u, zero.count);
        EXPECT_EQ("0", BigToHex(zero));
    }

    BigNum c = AllOnes(200);
    EXPECT_EQ(1, BigShiftLeftLimbs(c, 56));
    EXPECT_EQ(256u, c.count);
    EXPECT_EQ(0u, c.limbs[55]);
    EXPECT_EQ(0xFFFFFFFFu, c.limbs[56]);
    BigNum d = AllOnes(200);
    EXPECT_EQ(0, BigShiftLeftLimbs(d, 57));
}

TEST(BigNumShifts, RightBitsBringZerosInAtTheTop) {
    BigNum a = AllOnes(kBigNumLimbs);
    BigShiftRightBits(a, 4);
    EXPECT_TRUE(IsWellFormed(a));
    EXPECT_EQ(256u, a.count);
    EXPECT_EQ(0x0FFFFFFFu, a.limbs[255]);
    EXPECT_EQ(0xFFFFFFFFu, a.limbs[254]);

    BigNum b = BigFromLimbs({0, 1});  // a top limb that empties is dropped
    BigShiftRightBits(b, 1);
    EXPECT_TRUE(IsWellFormed(b));
    EXPECT_EQ("80000000", BigToHex(b));

    BigNum c = BigFromLimbs({0x89ABCDEF, 0x01234567, 0xFF});
    BigShiftRightBits(c, 40);  // a whole limb and 8 bits
    EXPECT_TRUE(IsWellFormed(c));
    EXPECT_EQ("ff012345", BigToHex(c));
    BigShiftRightBits(c, 64);
    EXPECT_EQ("0", BigToHex(c));
}

TEST(BigNumShifts, LeftBitsNeedOneSpareLimb) {
    BigNum a = Word(1);
    ASSERT_EQ(1, BigShiftLeftBits(a, 100));
    EXPECT_TRUE(IsWellFormed(a));
    EXPECT_EQ(4u, a.count);
    EXPECT_EQ(1u << 4, a.limbs[3]);

    BigNum b = BigFromLimbs({0x80000001});  // a bit moves into a new limb
    ASSERT_EQ(1, BigShiftLeftBits(b, 1));
    EXPECT_EQ("100000002", BigToHex(b));

    // A count of 256 after the limb step fails, also when no bit would move.
    BigNum c = AllOnes(255);
    EXPECT_EQ(0, BigShiftLeftBits(c, 32));
    BigNum d = Word(1);
    ASSERT_EQ(1, BigShiftLeftLimbs(d, 255));
    EXPECT_EQ(0, BigShiftLeftBits(d, 1));
    BigNum e = AllOnes(200);
    EXPECT_EQ(0, BigShiftLeftBits(e, 57 * 32));
}

TEST(BigNumBytes, FromBytesLimits) {
    std::vector<uint8_t> bytes(1025, 0);
    BigNum n;
    ASSERT_EQ(1, BigFromBytes(n, bytes.data(), 0));
    EXPECT_TRUE(IsWellFormed(n));
    EXPECT_EQ("0", BigToHex(n));

    EXPECT_EQ(0, BigFromBytes(n, bytes.data(), 1025)) << "1,025 zero bytes";

    for (size_t i = 3; i < 1024; ++i) bytes[i] = uint8_t(i | 1);
    ASSERT_EQ(1, BigFromBytes(n, bytes.data(), 1024)) << "1,021 significant bytes of 1,024";
    EXPECT_TRUE(IsWellFormed(n));
    EXPECT_EQ(256u, n.count);
    uint8_t back[1024];
    BigToBytes(n, back, sizeof back);
    EXPECT_EQ(0, memcmp(bytes.data(), back, sizeof back));

    ASSERT_EQ(1, BigFromBytes(n, bytes.data() + 3, 1021));
    bytes[2] = 1;
    EXPECT_EQ(0, BigFromBytes(n, bytes.data() + 2, 1022)) << "1,022 significant bytes";
}

TEST(BigNumBytes, ToBytesWritesExactlyLenLowOrderBytes) {
    const BigNum n = BigFromHex("0102030405060708090a");
    uint8_t out[8];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(1, BigToBytes(n, out, 4));
    const uint8_t low[] = {0x07, 0x08, 0x09, 0x0a, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, memcmp(low, out, sizeof out));

    uint8_t wide[16];
    BigToBytes(n, wide, sizeof wide);
    const uint8_t padded[] = {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(0, memcmp(padded, wide, sizeof wide));

    memset(out, 0xEE, sizeof out);
    BigToBytes(Word(0), out, 6);
    const uint8_t zeros[] = {0, 0, 0, 0, 0, 0, 0xEE, 0xEE};
    EXPECT_EQ(0, memcmp(zeros, out, sizeof out));
}

TEST(BigNumMul, ScalarProductsAreExact) {
    struct Row {
        const char* a;
        uint32_t low, high;
        const char* product;
    } rows[] = {
        {"ffffffffffffffff", 0xFFFFFFFF, 0xFFFFFFFF, "fffffffffffffffe0000000000000001"},
        {"1", 0, 1, "100000000"},
        {"123456789abcdef", 0x10, 0x1, "12345679be024679abcdef0"},
        {"ffffffff", 2, 0, "1fffffffe"},
        {"ffffffff", 0, 0, "0"},
        {"0", 5, 7, "0"},
    };
    for (const Row& row : rows) {
        BigNum r;
        memset(&r, 0xAB, sizeof r);  // limbs above the result must be cleared
        ASSERT_EQ(1, BigMulScalar(r, BigFromHex(row.a), row.low, row.high)) << row.a;
        EXPECT_TRUE(IsWellFormed(r)) << row.a;
        EXPECT_EQ(row.product, BigToHex(r)) << row.a << " * " << row.high << ":" << row.low;
    }
    BigNum r;
    EXPECT_EQ(0, BigMulScalar(r, AllOnes(kBigNumLimbs), 2, 0));
    EXPECT_EQ(0, BigMulScalar(r, AllOnes(255), 0, 2)) << "two carry limbs do not fit";
    EXPECT_EQ(1, BigMulScalar(r, AllOnes(254), 0, 2));
}

TEST(BigNumMul, ProductsAndTheirLimit) {
    BigNum r;
    memset(&r, 0xAB, sizeof r);
    ASSERT_EQ(1, BigMul(r, AllOnes(32), AllOnes(32)));  // (2^1024 - 1)^2
    EXPECT_TRUE(IsWellFormed(r));
    EXPECT_EQ(64u, r.count);
    EXPECT_EQ(1u, r.limbs[0]);
    EXPECT_EQ(0xFFFFFFFEu, r.limbs[32]);
    EXPECT_EQ(0xFFFFFFFFu, r.limbs[63]);

    ASSERT_EQ(1, BigMul(r, Word(0), AllOnes(32)));
    EXPECT_EQ("0", BigToHex(r));
    EXPECT_EQ(0, BigMul(r, AllOnes(200), AllOnes(100)));
}

TEST(BigNumDivMod, EdgeCases) {
    struct Row {
        const char *a, *b, *q, *r;
    } rows[] = {
        {"5", "7", "0", "5"},
        {"ffffffff", "100000000", "0", "ffffffff"},
        {"10000000000000000", "1", "10000000000000000", "0"},
        {"10000000000000000", "100000001", "ffffffff", "1"},
        {"ffffffffffffffffffffffff", "ffffffffffffffffffffffff", "1", "0"},
        {"0", "3", "0", "0"},
    };
    for (const Row& row : rows) {
        BigNum q, r;
        memset(&q, 0xAB, sizeof q);
        memset(&r, 0xAB, sizeof r);
        ASSERT_EQ(1, BigDivMod(q, BigFromHex(row.a), BigFromHex(row.b), r)) << row.a;
        EXPECT_TRUE(IsWellFormed(q)) << row.a;
        EXPECT_TRUE(IsWellFormed(r)) << row.a;
        EXPECT_EQ(row.q, BigToHex(q)) << row.a << " div " << row.b;
        EXPECT_EQ(row.r, BigToHex(r)) << row.a << " mod " << row.b;
    }
}

TEST(BigNumDivMod, ZeroDivisorFailsInsteadOfTrapping) {
    BigNum q, r;
    EXPECT_EQ(0, BigDivMod(q, Word(5), Word(0), r));
}

// q * b + r = a and r < b, over random operands of many shapes.
TEST(BigNumDivMod, RandomOperandsSatisfyTheDivisionIdentity) {
    std::mt19937 rng(20270101);
    auto randomNumber = [&](uint32_t limbs, uint32_t top) {
        BigNum n = BigFromLimbs({});
        n.count = limbs;
        for (uint32_t i = 0; i < limbs; ++i) n.limbs[i] = rng();
        n.limbs[limbs - 1] = top;
        return n;
    };
    const uint32_t smallTops[] = {1, 2, 3, 0xFFFF, 0x10001};
    for (int i = 0; i < 1500; ++i) {
        const uint32_t bLimbs = 1 + rng() % 40;
        const uint32_t aLimbs = 1 + rng() % 80;
        const uint32_t bTop = i % 3 == 0 ? smallTops[rng() % 5] : (rng() | 1);
        const uint32_t aTop = i % 5 == 0 ? 1 : (rng() | 1);
        const BigNum a = randomNumber(aLimbs, aTop);
        const BigNum b = randomNumber(bLimbs, bTop);
        BigNum q, r, product;
        ASSERT_EQ(1, BigDivMod(q, a, b, r)) << "case " << i;
        ASSERT_TRUE(IsWellFormed(q)) << "case " << i;
        ASSERT_TRUE(IsWellFormed(r)) << "case " << i;
        ASSERT_EQ(-1, BigCompare(r, b)) << "case " << i << ": remainder not below the divisor";
        ASSERT_EQ(1, BigMul(product, q, b)) << "case " << i;
        ASSERT_EQ(1, BigAdd(product, r)) << "case " << i;
        ASSERT_EQ(0, BigCompare(product, a)) << "case " << i << ": " << BigToHex(a) << " / " << BigToHex(b);
    }
}

TEST(BigNumModExp, ExponentZeroGivesOneEvenForModulusOne) {
    BigNum res;
    memset(&res, 0xAB, sizeof res);
    ASSERT_EQ(1, BigModExp(res, BigFromHex("1234"), Word(0), Word(1)));
    EXPECT_TRUE(IsWellFormed(res));
    EXPECT_EQ("1", BigToHex(res));
    EXPECT_EQ(0, BigModExp(res, Word(2), Word(3), Word(0))) << "zero modulus";
}

// Cases computed by Python's pow and divmod at build time.
TEST(BigNumModExp, AgreesWithHostArithmetic) {
    std::istringstream cases(ReadFixture(L"bignum-cases.txt"));
    std::string line;
    int modexps = 0, divisions = 0;
    for (int number = 1; std::getline(cases, line); ++number) {
        SCOPED_TRACE("bignum-cases.txt line " + std::to_string(number));
        std::istringstream fields(line);
        std::string kind, x, y, z, expected;
        fields >> kind >> x >> y >> z >> expected;
        if (kind == "modexp") {
            BigNum res;
            ASSERT_EQ(1, BigModExp(res, BigFromHex(x), BigFromHex(y), BigFromHex(z)));
            EXPECT_TRUE(IsWellFormed(res));
            EXPECT_EQ(expected, BigToHex(res));
            ++modexps;
        } else if (kind == "divmod") {
            BigNum q, r;
            ASSERT_EQ(1, BigDivMod(q, BigFromHex(x), BigFromHex(y), r));
            EXPECT_EQ(z, BigToHex(q));
            EXPECT_EQ(expected, BigToHex(r));
            ++divisions;
        } else {
            ADD_FAILURE() << "unknown case " << kind;
        }
    }
    EXPECT_GT(modexps, 0);
    EXPECT_GT(divisions, 0);
}
