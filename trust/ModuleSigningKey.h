// The public half of the module signing key, compiled into the library's
// static data. Its bytes come from the key file named by the build setting
// WEXO_MODULE_SIGNING_KEY (cmake/WexoSigningKey.cmake); a deployment builds
// with its own key.
#pragma once

#include <cstdint>

constexpr uint32_t kModulusBytes = 128;  // a 1024-bit modulus
constexpr uint32_t kExponentBytes = 3;

struct ModuleSigningKeyBytes {
    uint8_t modulus[kModulusBytes];    // N, most significant byte first
    uint8_t exponent[kExponentBytes];  // e, most significant byte first
};

extern const ModuleSigningKeyBytes ModuleSigningKey;
