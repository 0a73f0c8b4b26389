// The RC4 stream cipher (ARC4), used to scramble stored configuration values.
// Each call starts from a fresh key schedule; encryption and decryption are
// the same transform. The output may be the input buffer itself.
#pragma once

#include <cstdint>

namespace QLMConfig {

// Transforms `length` bytes of `input` into `output`. Arguments are checked
// in this order before anything is touched: key null -1, key length <= 0
// -2, output null -3, capacity <= 0 -4, input null -5, length <= 0 -6,
// capacity < length -7; 0 when the bytes were transformed. Output: untouched
// on failure.
int Rc4Encrypt(const uint8_t* key, int keyLength, uint8_t* output, int capacity,
               const uint8_t* input, int length);
int Rc4Decrypt(const uint8_t* key, int keyLength, uint8_t* output, int capacity,
               const uint8_t* input, int length);

}  // namespace QLMConfig
