#include "trust/BigNum.h"

namespace {

constexpr uint64_t kLimbBase = uint64_t(1) << 32;

bool IsZero(const BigNum& a) { return a.count == 1 && a.limbs[0] == 0; }

// Limb `index` (from 0) of a, zero above the storage.
uint32_t LimbAt(const BigNum& a, uint32_t index) {
    return index < kBigNumLimbs ? a.limbs[index] : 0;
}

// Drops leading zero limbs, keeping at least one.
void DropLeadingZeros(BigNum& a) {
    while (a.count > 1 && a.limbs[a.count - 1] == 0) --a.count;
}

void ClearAbove(BigNum& a, uint32_t from) {
    for (uint32_t i = from; i < kBigNumLimbs; ++i) a.limbs[i] = 0;
}

// t = b * c * B^k, one trial product of the long division.
int TrialProduct(BigNum& t, const BigNum& b, uint64_t c, uint32_t k) {
    return BigMulScalar(t, b, uint32_t(c), uint32_t(c >> 32)) && BigShiftLeftLimbs(t, k);
}

// True when r - t, taken down by k limbs, is below b: c is the quotient limb.
bool RemainderBelowDivisor(const BigNum& r, const BigNum& t, const BigNum& b, uint32_t k) {
    BigNum rest;
    BigCopy(rest, r);
    BigSub(rest, t);
    BigShiftRightLimbs(rest, k);
    return BigCompare(rest, b) < 0;
}

// The quotient limb at position k, found by bisection between R div (D + 1)
// and R div D, where R is the top two limbs of the remainder at i = k + count
// of b and D the top limb of b. 0 (failure) when a trial product fails.
// Quotient limb: untouched on failure.
int FindQuotientLimb(const BigNum& r, const BigNum& b, uint32_t k, uint64_t& quotientLimb) {
    const uint32_t i = k + b.count;  // limb number of r, counted from 1
    const uint64_t top = (uint64_t(LimbAt(r, i)) << 32) | LimbAt(r, i - 1);
    const uint64_t divisorTop = b.limbs[b.count - 1];
    const uint64_t qmax = top / divisorTop;
    const uint64_t qmin = top / (divisorTop + 1);
    uint64_t lo = 0;
    uint64_t hi = qmax - qmin;
    for (;;) {
        const uint64_t mid = lo + (hi - lo) / 2;
        const uint64_t c = qmax - mid;
        if (lo == hi) {
            quotientLimb = c;
            return 1;
        }
        BigNum t;
        if (!TrialProduct(t, b, c, k)) return 0;
        const int order = BigCompare(r, t);
        if (order == 0 || (order > 0 && RemainderBelowDivisor(r, t, b, k))) {
            quotientLimb = c;
            return 1;
        }
        if (order > 0) {
            hi = mid;  // c too small
        } else {
            lo = mid + 1;  // c too large
        }
    }
}

uint32_t BitLength(const BigNum& a) {
    const uint32_t top = a.limbs[a.count - 1];
    if (top == 0) return 0;
    return 32 * a.count - uint32_t(__builtin_clz(top));
}

bool BitIsSet(const BigNum& a, uint32_t bit) { return (a.limbs[bit / 32] >> (bit % 32)) & 1; }

// acc = (x * y) mod m.
int MulMod(BigNum& acc, const BigNum& x, const BigNum& y, const BigNum& m) {
    BigNum product;
    BigNum quotient;
    return BigMul(product, x, y) && BigDivMod(quotient, product, m, acc);
}

}  // namespace

void BigSetWord(BigNum& a, uint32_t w) {
    a.count = 1;
    a.limbs[0] = w;
    ClearAbove(a, 1);
}

void BigCopy(BigNum& d, const BigNum& s) { d = s; }

int BigCompare(const BigNum& a, const BigNum& b) {
    if (a.count != b.count) return a.count > b.count ? 1 : -1;
    for (uint32_t i = a.count; i-- > 0;) {
        if (a.limbs[i] != b.limbs[i]) return a.limbs[i] > b.limbs[i] ? 1 : -1;
    }
    return 0;
}

int BigCompareWord(const BigNum& a, uint32_t w) {
    if (a.count > 1 || a.limbs[0] > w) return 1;
    return a.limbs[0] < w ? -1 : 0;
}

int BigAdd(BigNum& a, const BigNum& b) {
    const uint32_t count = a.count > b.count ? a.count : b.count;
    uint64_t carry = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t sum = uint64_t(a.limbs[i]) + b.limbs[i] + carry;
        a.limbs[i] = uint32_t(sum);
        carry = sum >> 32;
    }
    a.count = count;
    if (carry == 0) return 1;
    if (count == kBigNumLimbs) return 0;
    a.limbs[a.count++] = 1;
    return 1;
}

int BigSub(BigNum& a, const BigNum& b) {
    if (BigCompare(a, b) < 0) return 0;
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < a.count; ++i) {
        const uint64_t difference = uint64_t(a.limbs[i]) - b.limbs[i] - borrow;
        a.limbs[i] = uint32_t(difference);
        borrow = uint32_t(difference >> 63);
    }
    DropLeadingZeros(a);
    return 1;
}

void BigShiftRightLimbs(BigNum& a, uint32_t k) {
    if (k == 0) return;
    if (k >= a.count) {
        BigSetWord(a, 0);
        return;
    }
    const uint32_t kept = a.count - k;
    for (uint32_t i = 0; i < kept; ++i) a.limbs[i] = a.limbs[i + k];
    for (uint32_t i = kept; i < a.count; ++i) a.limbs[i] = 0;
    a.count = kept;
}

int BigShiftLeftLimbs(BigNum& a, uint32_t k) {
    if (k == 0 || IsZero(a)) return 1;
    if (k > kBigNumLimbs - a.count) return 0;
    for (uint32_t i = a.count; i-- > 0;) a.limbs[i + k] = a.limbs[i];
    for (uint32_t i = 0; i < k; ++i) a.limbs[i] = 0;
    a.count += k;
    return 1;
}

void BigShiftRightBits(BigNum& a, uint32_t s) {
    BigShiftRightLimbs(a, s / 32);
    const uint32_t bits = s % 32;
    if (bits == 0) return;
    for (uint32_t i = 0; i < a.count; ++i) {
        const uint32_t above = LimbAt(a, i + 1);
        a.limbs[i] = (a.limbs[i] >> bits) | (above << (32 - bits));
    }
    DropLeadingZeros(a);
}

int BigShiftLeftBits(BigNum& a, uint32_t s) {
    if (!BigShiftLeftLimbs(a, s / 32) || a.count == kBigNumLimbs) return 0;
    const uint32_t bits = s % 32;
    if (bits == 0) return 1;
    for (uint32_t i = a.count; i-- > 0;) {
        a.limbs[i + 1] |= a.limbs[i] >> (32 - bits);
        a.limbs[i] <<= bits;
    }
    if (a.limbs[a.count] != 0) ++a.count;
    return 1;
}

int BigMulScalar(BigNum& r, const BigNum& a, uint32_t sLow, uint32_t sHigh) {
    if ((sLow == 0 && sHigh == 0) || IsZero(a)) {
        BigSetWord(r, 0);
        return 1;
    }
    // t = limb * s + carry has up to 96 bits: its low 32 bits come from the
    // low half of s, the rest (up to 64 bits) becomes the next carry.
    uint64_t carry = 0;
    for (uint32_t i = 0; i < a.count; ++i) {
        const uint64_t low = uint64_t(a.limbs[i]) * sLow + uint32_t(carry);
        r.limbs[i] = uint32_t(low);
        carry = (low >> 32) + uint64_t(a.limbs[i]) * sHigh + (carry >> 32);
    }
    r.count = a.count;
    const uint32_t extra = carry == 0 ? 0 : (carry >> 32) == 0 ? 1 : 2;
    if (extra > kBigNumLimbs - r.count) return 0;
    for (uint32_t i = 0; i < extra; ++i, carry >>= 32) r.limbs[r.count++] = uint32_t(carry);
    ClearAbove(r, r.count);
    return 1;
}

int BigMul(BigNum& r, const BigNum& a, const BigNum& b) {
    BigSetWord(r, 0);
    for (uint32_t j = 0; j < b.count; ++j) {
        BigNum row;
        if (!BigMulScalar(row, a, b.limbs[j], 0) || !BigShiftLeftLimbs(row, j) || !BigAdd(r, row)) {
            return 0;
        }
    }
    return 1;
}

int BigDivMod(BigNum& q, const BigNum& a, const BigNum& b, BigNum& r) {
    if (IsZero(b)) return 0;
    BigSetWord(q, 0);
    BigCopy(r, a);
    if (a.count < b.count) return 1;
    for (uint32_t k = a.count - b.count + 1; k-- > 0;) {
        uint64_t c = 0;
        BigNum t;
        if (!FindQuotientLimb(r, b, k, c) || c >= kLimbBase) return 0;
        if (!TrialProduct(t, b, c, k) || !BigSub(r, t)) return 0;
        q.limbs[k] = uint32_t(c);
    }
    q.count = a.count > b.count ? a.count - b.count + 1 : 1;
    DropLeadingZeros(q);
    return 1;
}

int BigFromBytes(BigNum& n, const uint8_t* bytes, uint32_t len) {
    if (len > kBigNumMaxBytes) return 0;
    BigSetWord(n, 0);
    for (uint32_t i = 0; i < len; ++i) {
        if (!BigShiftLeftBits(n, 8)) return 0;
        n.limbs[0] += bytes[i];
    }
    return 1;
}

int BigToBytes(const BigNum& n, uint8_t* out, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) {
        out[len - 1 - i] = uint8_t(LimbAt(n, i / 4) >> (8 * (i % 4)));
    }
    return 1;
}

int BigModExp(BigNum& res, const BigNum& base, const BigNum& e, const BigNum& m) {
    BigNum acc;
    BigSetWord(acc, 1);
    for (uint32_t j = BitLength(e); j > 0; --j) {
        BigNum square;
        BigCopy(square, acc);
        if (!MulMod(acc, square, square, m)) return 0;
        if (BitIsSet(e, j - 1)) {
            BigNum partial;
            BigCopy(partial, acc);
            if (!MulMod(acc, partial, base, m)) return 0;
        }
    }
    BigCopy(res, acc);
    return 1;
}
