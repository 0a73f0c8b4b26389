#include "ConfigMessageText.h"

#include <cctype>

namespace wexotest {

std::string ToHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string Dump(const ConfigRequest& request) {
    std::string text = "R";
    for (uint32_t cmd : request.cmd_list()) text += "/" + std::to_string(cmd);
    return text;
}

std::string Dump(const ConfigItem& item) {
    return "K" + ToHex(item.key()) + "=" + ToHex(item.value());
}

std::string Dump(const ConfigResponse& response) {
    std::string text = response.has_error_code() ? "E" + std::to_string(response.error_code()) : "E-";
    for (const ResultSet& result : response.result()) {
        text += result.has_cmd() ? "/S" + std::to_string(result.cmd()) : "/S-";
        for (const ConfigItem& item : result.config_item()) text += "/" + Dump(item);
    }
    return text;
}

ConfigResponse Response(uint32_t errorCode, const std::vector<std::pair<uint32_t, ItemList>>& sets) {
    ConfigResponse response;
    response.set_error_code(errorCode);
    for (const auto& [cmd, items] : sets) {
        ResultSet* result = response.add_result();
        result->set_cmd(cmd);
        for (const auto& [key, value] : items) {
            ConfigItem* item = result->add_config_item();
            item->set_key(key);
            item->set_value(value);
        }
    }
    return response;
}

}  // namespace wexotest
