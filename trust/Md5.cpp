#include "trust/Md5.h"

namespace {

const uint8_t kPadding[64] = {0x80};

inline uint32_t RotateLeft(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// One operation of each round: a = b + ((a + f(b, c, d) + word + constant) <<< s),
// with the word and the constant already added up.
inline uint32_t StepF(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusConstant, int s) {
    return b + RotateLeft(a + ((b & c) | (~b & d)) + wordPlusConstant, s);
}
inline uint32_t StepG(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusConstant, int s) {
    return b + RotateLeft(a + ((b & d) | (c & ~d)) + wordPlusConstant, s);
}
inline uint32_t StepH(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusConstant, int s) {
    return b + RotateLeft(a + (b ^ c ^ d) + wordPlusConstant, s);
}
inline uint32_t StepI(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusConstant, int s) {
    return b + RotateLeft(a + (c ^ (b | ~d)) + wordPlusConstant, s);
}

}  // namespace

void MD5Init(MD5Context* context) {
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void MD5Update(MD5Context* context, const uint8_t* input, uint32_t length) {
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    const uint32_t bits = length << 3;
    context->count[0] += bits;
    if (context->count[0] < bits) ++context->count[1];
    context->count[1] += length >> 29;

    // Fill the partly used buffer first, then take whole blocks straight from
    // the input; the rest waits in the buffer.
    const uint32_t partLength = 64 - index;
    uint32_t i = 0;
    if (length >= partLength) {
        MD5Memcpy(&context->buffer[index], input, partLength);
        MD5Transform(context->state, context->buffer);
        for (i = partLength; length - i >= 64; i += 64) MD5Transform(context->state, &input[i]);
        index = 0;
    }
    MD5Memcpy(&context->buffer[index], &input[i], length - i);
}

void MD5Final(uint8_t digest[kMd5DigestSize], MD5Context* context) {
    uint8_t bitCount[8];
    MD5Encode(bitCount, context->count, 8);
    // Pad to 56 bytes mod 64, then the length makes the last block whole.
    const uint32_t index = (context->count[0] >> 3) & 0x3F;
    const uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLength);
    MD5Update(context, bitCount, 8);
    MD5Encode(digest, context->state, kMd5DigestSize);
    MD5Memset(reinterpret_cast<uint8_t*>(context), 0, sizeof *context);
}

void MD5OfBuffer(uint8_t digest[kMd5DigestSize], const uint8_t* input, uint32_t length) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, input, length);
    MD5Final(digest, &context);
}

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t x[16];
    MD5Decode(x, block, 64);

    // Round 1.
    a = StepF(a, b, c, d, x[0] + 0xd76aa478, 7);
    d = StepF(d, a, b, c, x[1] + 0xe8c7b756, 12);
    c = StepF(c, d, a, b, x[2] + 0x242070db, 17);
    b = StepF(b, c, d, a, x[3] + 0xc1bdceee, 22);
    a = StepF(a, b, c, d, x[4] + 0xf57c0faf, 7);
    d = StepF(d, a, b, c, x[5] + 0x4787c62a, 12);
    c = StepF(c, d, a, b, x[6] + 0xa8304613, 17);
    b = StepF(b, c, d, a, x[7] + 0xfd469501, 22);
    a = StepF(a, b, c, d, x[8] + 0x698098d8, 7);
    d = StepF(d, a, b, c, x[9] + 0x8b44f7af, 12);
    c = StepF(c, d, a, b, x[10] + 0xffff5bb1, 17);
    b = StepF(b, c, d, a, x[11] + 0x895cd7be, 22);
    a = StepF(a, b, c, d, x[12] + 0x6b901122, 7);
    d = StepF(d, a, b, c, x[13] + 0xfd987193, 12);
    c = StepF(c, d, a, b, x[14] + 0xa679438e, 17);
    b = StepF(b, c, d, a, x[15] + 0x49b40821, 22);
    // Round 2.
    a = StepG(a, b, c, d, x[1] + 0xf61e2562, 5);
    d = StepG(d, a, b, c, x[6] + 0xc040b340, 9);
    c = StepG(c, d, a, b, x[11] + 0x265e5a51, 14);
    b = StepG(b, c, d, a, x[0] + 0xe9b6c7aa, 20);
    a = StepG(a, b, c, d, x[5] + 0xd62f105d, 5);
    d = StepG(d, a, b, c, x[10] + 0x02441453, 9);
    c = StepG(c, d, a, b, x[15] + 0xd8a1e681, 14);
    b = StepG(b, c, d, a, x[4] + 0xe7d3fbc8, 20);
    a = StepG(a, b, c, d, x[9] + 0x21e1cde6, 5);
    d = StepG(d, a, b, c, x[14] + 0xc33707d6, 9);
    c = StepG(c, d, a, b, x[3] + 0xf4d50d87, 14);
    b = StepG(b, c, d, a, x[8] + 0x455a14ed, 20);
    a = StepG(a, b, c, d, x[13] + 0xa9e3e905, 5);
    d = StepG(d, a, b, c, x[2] + 0xfcefa3f8, 9);
    c = StepG(c, d, a, b, x[7] + 0x676f02d9, 14);
    b = StepG(b, c, d, a, x[12] + 0x8d2a4c8a, 20);
    // Round 3.
    a = StepH(a, b, c, d, x[5] + 0xfffa3942, 4);
    d = StepH(d, a, b, c, x[8] + 0x8771f681, 11);
    c = StepH(c, d, a, b, x[11] + 0x6d9d6122, 16);
    b = StepH(b, c, d, a, x[14] + 0xfde5380c, 23);
    a = StepH(a, b, c, d, x[1] + 0xa4beea44, 4);
    d = StepH(d, a, b, c, x[4] + 0x4bdecfa9, 11);
    c = StepH(c, d, a, b, x[7] + 0xf6bb4b60, 16);
    b = StepH(b, c, d, a, x[10] + 0xbebfbc70, 23);
    a = StepH(a, b, c, d, x[13] + 0x289b7ec6, 4);
    d = StepH(d, a, b, c, x[0] + 0xeaa127fa, 11);
    c = StepH(c, d, a, b, x[3] + 0xd4ef3085, 16);
    b = StepH(b, c, d, a, x[6] + 0x04881d05, 23);
    a = StepH(a, b, c, d, x[9] + 0xd9d4d039, 4);
    d = StepH(d, a, b, c, x[12] + 0xe6db99e5, 11);
    c = StepH(c, d, a, b, x[15] + 0x1fa27cf8, 16);
    b = StepH(b, c, d, a, x[2] + 0xc4ac5665, 23);
    // Round 4.
    a = StepI(a, b, c, d, x[0] + 0xf4292244, 6);
    d = StepI(d, a, b, c, x[7] + 0x432aff97, 10);
    c = StepI(c, d, a, b, x[14] + 0xab9423a7, 15);
    b = StepI(b, c, d, a, x[5] + 0xfc93a039, 21);
    a = StepI(a, b, c, d, x[12] + 0x655b59c3, 6);
    d = StepI(d, a, b, c, x[3] + 0x8f0ccc92, 10);
    c = StepI(c, d, a, b, x[10] + 0xffeff47d, 15);
    b = StepI(b, c, d, a, x[1] + 0x85845dd1, 21);
    a = StepI(a, b, c, d, x[8] + 0x6fa87e4f, 6);
    d = StepI(d, a, b, c, x[15] + 0xfe2ce6e0, 10);
    c = StepI(c, d, a, b, x[6] + 0xa3014314, 15);
    b = StepI(b, c, d, a, x[13] + 0x4e0811a1, 21);
    a = StepI(a, b, c, d, x[4] + 0xf7537e82, 6);
    d = StepI(d, a, b, c, x[11] + 0xbd3af235, 10);
    c = StepI(c, d, a, b, x[2] + 0x2ad7d2bb, 15);
    b = StepI(b, c, d, a, x[9] + 0xeb86d391, 21);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    // The decoded words are message data: leave no copy on the stack.
    MD5Memset(reinterpret_cast<uint8_t*>(x), 0, sizeof x);
}

void MD5Encode(uint8_t* output, const uint32_t* input, uint32_t length) {
    for (uint32_t i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = uint8_t(input[i]);
        output[j + 1] = uint8_t(input[i] >> 8);
        output[j + 2] = uint8_t(input[i] >> 16);
        output[j + 3] = uint8_t(input[i] >> 24);
    }
}

void MD5Decode(uint32_t* output, const uint8_t* input, uint32_t length) {
    for (uint32_t i = 0, j = 0; j < length; ++i, j += 4) {
        output[i] = uint32_t(input[j]) | (uint32_t(input[j + 1]) << 8) |
                    (uint32_t(input[j + 2]) << 16) | (uint32_t(input[j + 3]) << 24);
    }
}

void MD5Memcpy(uint8_t* output, const uint8_t* input, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) output[i] = input[i];
}

void MD5Memset(uint8_t* output, uint8_t value, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) output[i] = value;
    // The compiler must assume the bytes are read afterwards.
    __asm__ __volatile__("" : : "r"(output) : "memory");
}
