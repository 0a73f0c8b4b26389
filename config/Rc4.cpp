#include "config/Rc4.h"

#include <utility>

namespace QLMConfig {

namespace {

int CheckArguments(const uint8_t* key, int keyLength, const uint8_t* output, int capacity,
                   const uint8_t* input, int length) {
    if (!key) return -1;
    if (keyLength <= 0) return -2;
    if (!output) return -3;
    if (capacity <= 0) return -4;
    if (!input) return -5;
    if (length <= 0) return -6;
    if (capacity < length) return -7;
    return 0;
}

int Transform(const uint8_t* key, int keyLength, uint8_t* output, int capacity,
              const uint8_t* input, int length) {
    const int check = CheckArguments(key, keyLength, output, capacity, input, length);
    if (check != 0) return check;

    uint8_t state[256];
    for (int i = 0; i < 256; ++i) state[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + state[i] + key[i % keyLength]) & 0xFF;
        std::swap(state[i], state[j]);
    }
    for (int n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + state[i]) & 0xFF;
        std::swap(state[i], state[j]);
        output[n] = input[n] ^ state[(state[i] + state[j]) & 0xFF];
    }
    return 0;
}

}  // namespace

int Rc4Encrypt(const uint8_t* key, int keyLength, uint8_t* output, int capacity,
               const uint8_t* input, int length) {
    return Transform(key, keyLength, output, capacity, input, length);
}

int Rc4Decrypt(const uint8_t* key, int keyLength, uint8_t* output, int capacity,
               const uint8_t* input, int length) {
    return Transform(key, keyLength, output, capacity, input, length);
}

}  // namespace QLMConfig
