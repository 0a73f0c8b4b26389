// The MD5 message digest of RFC 1321, with the interface and context of its
// reference implementation. The embedded-signature check digests a module's
// signed region through MD5OfBuffer.
#pragma once

#include <cstdint>

constexpr uint32_t kMd5DigestSize = 16;

struct MD5Context {
    uint32_t state[4];   // A, B, C, D
    uint32_t count[2];   // message length in bits mod 2^64, low word first
    uint8_t buffer[64];  // input not yet transformed
};

// Starts a digest: the initial state, a bit count of 0.
void MD5Init(MD5Context* context);
// Adds `length` bytes to the message.
void MD5Update(MD5Context* context, const uint8_t* input, uint32_t length);
// Pads, writes the 16-byte digest and fills the whole context with zeros; the
// context must be initialised again before reuse. Digest: always assigned.
void MD5Final(uint8_t digest[kMd5DigestSize], MD5Context* context);
// The digest of one buffer, on a context of its own. Digest: always assigned.
void MD5OfBuffer(uint8_t digest[kMd5DigestSize], const uint8_t* input, uint32_t length);

// The steps the four above are made of.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
// Little-endian 32-bit words to bytes (length: a multiple of 4) and back.
void MD5Encode(uint8_t* output, const uint32_t* input, uint32_t length);
void MD5Decode(uint32_t* output, const uint8_t* input, uint32_t length);
void MD5Memcpy(uint8_t* output, const uint8_t* input, uint32_t length);
// A fill that is never optimised away, so cleared secrets stay cleared.
void MD5Memset(uint8_t* output, uint8_t value, uint32_t length);
