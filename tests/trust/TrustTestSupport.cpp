#include "TrustTestSupport.h"

#include <cstring>
#include <vector>

#include "TestSupport.h"

namespace trusttest {

std::wstring SigningDir() { return wexotest::TestBinDir() + L"signing\\"; }

std::string ReadFixture(const std::wstring& name) {
    std::string data = wexotest::ReadTextFile(SigningDir() + name);
    EXPECT_FALSE(data.empty()) << "missing fixture " << wexotest::Narrow(name);
    return data;
}

BigNum BigFromHex(const std::string& hex) {
    std::string digits = hex.size() % 2 ? "0" + hex : hex;
    std::vector<uint8_t> bytes(digits.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    }
    BigNum n;
    EXPECT_EQ(1, BigFromBytes(n, bytes.data(), uint32_t(bytes.size()))) << hex;
    return n;
}

std::string BigToHex(const BigNum& n) {
    uint8_t bytes[kBigNumLimbs * 4];
    BigToBytes(n, bytes, sizeof bytes);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    const size_t first = hex.find_first_not_of('0');
    return first == std::string::npos ? "0" : hex.substr(first);
}

BigNum BigFromLimbs(std::initializer_list<uint32_t> limbs) {
    BigNum n;
    memset(&n, 0, sizeof n);
    n.count = uint32_t(limbs.size());
    uint32_t i = 0;
    for (uint32_t limb : limbs) n.limbs[i++] = limb;
    return n;
}

::testing::AssertionResult IsWellFormed(const BigNum& n) {
    if (n.count < 1 || n.count > kBigNumLimbs) {
        return ::testing::AssertionFailure() << "count " << n.count;
    }
    for (uint32_t i = n.count; i < kBigNumLimbs; ++i) {
        if (n.limbs[i] != 0) return ::testing::AssertionFailure() << "limb " << i << " above the count";
    }
    if (n.count > 1 && n.limbs[n.count - 1] == 0) {
        return ::testing::AssertionFailure() << "top limb " << n.count - 1 << " is zero";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace trusttest
