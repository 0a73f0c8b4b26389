// Fixed-capacity unsigned integers of up to 8,192 bits, for the public-key
// operation of the embedded module signature. Values live in the caller's
// storage; nothing here allocates.
//
// Limbs are 32-bit, least significant first: limbs[0] is the lowest. Every
// operation keeps two invariants and relies on them: limbs above `count` are
// zero, and the top limb is non-zero unless the value is zero (count 1,
// limbs[0] 0). Results are 1 for success and 0 for failure; a failing
// operation leaves its target unspecified unless its comment says otherwise,
// and every caller abandons that value. A separate result operand (of
// BigCopy, BigMulScalar, BigMul, BigDivMod, BigModExp) must not be one of the
// inputs; the others work in place.
#pragma once

#include <cstdint>

constexpr uint32_t kBigNumLimbs = 256;
// Longest big-endian input that BigFromBytes takes.
constexpr uint32_t kBigNumMaxBytes = 1024;

struct BigNum {
    uint32_t count;
    uint32_t limbs[kBigNumLimbs];
};
static_assert(sizeof(BigNum) == 257 * sizeof(uint32_t), "count and 256 limbs");

// a = w. Always assigned.
void BigSetWord(BigNum& a, uint32_t w);
// d = s, the count and all 256 limbs. Always assigned.
void BigCopy(BigNum& d, const BigNum& s);

// 1 when a > b, -1 when a < b, 0 when equal. The longer count wins without
// looking at the limbs.
int BigCompare(const BigNum& a, const BigNum& b);
int BigCompareWord(const BigNum& a, uint32_t w);

// a += b; 0 when a carry would leave the top limb.
int BigAdd(BigNum& a, const BigNum& b);
// a -= b; 0 when a < b, with a untouched.
int BigSub(BigNum& a, const BigNum& b);

// a = a div B^k (B = 2^32); k at or above the count gives zero.
void BigShiftRightLimbs(BigNum& a, uint32_t k);
// a = a * B^k; 0 when the count would exceed 256. Zero stays zero.
int BigShiftLeftLimbs(BigNum& a, uint32_t k);
// a = a div 2^s.
void BigShiftRightBits(BigNum& a, uint32_t s);
// a = a * 2^s; 0 when the limb step fails or leaves no spare top limb (a
// count of 256 after it fails even when no bit would move up).
int BigShiftLeftBits(BigNum& a, uint32_t s);

// r = a * s for the 64-bit scalar s = sHigh:sLow; 0 when the product needs
// more than 256 limbs.
int BigMulScalar(BigNum& r, const BigNum& a, uint32_t sLow, uint32_t sHigh);
// r = a * b, schoolbook rows.
int BigMul(BigNum& r, const BigNum& a, const BigNum& b);
// q = a div b and r = a mod b by long division in base 2^32; 0 when an inner
// step fails, and for a zero divisor.
int BigDivMod(BigNum& q, const BigNum& a, const BigNum& b, BigNum& r);

// n = the integer whose big-endian form is the len bytes; 0 when len > 1024
// or the value has more than 1,021 significant bytes.
int BigFromBytes(BigNum& n, const uint8_t* bytes, uint32_t len);
// Writes exactly len bytes: n mod 2^(8 len), most significant first, zeros in
// front. Always 1; n is left as it was.
int BigToBytes(const BigNum& n, uint8_t* out, uint32_t len);

// res = base^e mod m, squaring and multiplying from the top bit of e down. The
// base is not reduced first; e = 0 gives 1. 0 when a step fails (m = 0).
int BigModExp(BigNum& res, const BigNum& base, const BigNum& e, const BigNum& m);
