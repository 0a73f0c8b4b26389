// Helpers of the module-trust tests: big numbers from and to hex, their
// invariants, and the files the build makes in the test folder's "signing".
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "trust/BigNum.h"

namespace trusttest {

// The folder of the build-time fixtures, with a trailing backslash.
std::wstring SigningDir();
// Contents of a fixture file; a test fails when it is missing or empty.
std::string ReadFixture(const std::wstring& name);

// n from hex digits (no prefix); the test fails when they do not fit.
BigNum BigFromHex(const std::string& hex);
// Lower-case hex without leading zeros ("0" for zero).
std::string BigToHex(const BigNum& n);
// n from its limbs, lowest first, without normalising.
BigNum BigFromLimbs(std::initializer_list<uint32_t> limbs);

// Count from 1 to 256, limbs above it zero, top limb non-zero unless zero.
::testing::AssertionResult IsWellFormed(const BigNum& n);

}  // namespace trusttest
