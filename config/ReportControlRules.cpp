#include "config/ReportControlRules.h"

#include <climits>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal number from `pos` on: leading blanks, one optional sign, digits up
// to the first other character. No digits give 0; values beyond the 32-bit
// signed range give the nearest limit.
int32_t ReadNumber(const std::string& text, size_t pos) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const int64_t limit = negative ? -int64_t{INT32_MIN} : int64_t{INT32_MAX};
    int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > limit) value = limit;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

void AppendValue(std::string& out, int32_t value) {
    if (value == ReportControlRules::kWildcard)
        out += '*';
    else
        out += std::to_string(value);
}

}  // namespace

std::vector<std::string> SplitString(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

void ReportControlRules::Parse(const std::string& text) {
    if (text.empty()) {
        denied.clear();
        allowed.clear();
        return;
    }
    for (const std::string& segment : SplitString(text, ';')) ApplySegment(segment);
}

// "key:item,item,...,"; anything behind a second ":" is ignored.
void ReportControlRules::ApplySegment(const std::string& segment) {
    const std::vector<std::string> parts = SplitString(segment, ':');
    if (parts.size() < 2) return;
    const int32_t key = !parts[0].empty() && parts[0][0] == '*' ? kWildcard : ReadNumber(parts[0], 0);
    for (const std::string& item : SplitString(parts[1], ',')) {
        if (!item.empty()) ApplyItem(key, item);
    }
}

// A sign ("-" denies, anything else allows), then "*" or a number.
void ReportControlRules::ApplyItem(int32_t key, const std::string& item) {
    const bool deny = item[0] == '-';
    const int32_t value = item.size() > 1 && item[1] == '*' ? kWildcard : ReadNumber(item, 1);
    if (deny) {
        Add(key, value, denied);
        Remove(key, value, allowed);
    } else if (value == kWildcard) {
        Remove(key, kWildcard, denied);
        Remove(key, kWildcard, allowed);
    } else {
        if (ContainsAll(key)) Add(key, value, allowed);
        Remove(key, value, denied);
    }
}

void ReportControlRules::SerializeAll(std::string& out) const {
    if (Serialize(out, TRUE)) Serialize(out, FALSE);
}

BOOL ReportControlRules::Serialize(std::string& out, BOOL deniedHalf) const {
    out.reserve(512);
    const ReportRuleMap& map = deniedHalf ? denied : allowed;
    const char sign = deniedHalf ? '-' : '+';
    for (const auto& [key, items] : map) {
        AppendValue(out, key);
        out += ':';
        for (int32_t item : items) {
            out += sign;
            AppendValue(out, item);
            out += ',';
        }
        out += ';';
    }
    return map.empty() ? FALSE : TRUE;
}

void ReportControlRules::Add(int32_t key, int32_t item, ReportRuleMap& map) {
    std::set<int32_t>& items = map[key];
    if (item == kWildcard) items.clear();
    items.insert(item);
}

void ReportControlRules::Remove(int32_t key, int32_t item, ReportRuleMap& map) {
    const auto found = map.find(key);
    if (found == map.end()) return;
    if (item == kWildcard) {
        map.erase(found);
        return;
    }
    if (found->second.erase(item) != 0 && found->second.empty()) map.erase(found);
}

BOOL ReportControlRules::ContainsAll(int32_t key) const {
    const auto found = denied.find(key);
    return found != denied.end() && found->second.count(kWildcard) != 0 ? TRUE : FALSE;
}
