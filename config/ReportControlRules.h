// The report-control rules ("RptCtl" of configuration id 805): per key, the
// items denied and, for a key whose items are all denied, the items allowed as
// exceptions. Used to merge a received rule text into the stored one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Map from key to its items, both ordered by signed value.
using ReportRuleMap = std::map<int32_t, std::set<int32_t>>;

class ReportControlRules {
public:
    // Item and key value that stands for "all", written "*".
    static constexpr int32_t kWildcard = -1;

    // Applies the rule text on top of both maps; the empty text clears them.
    // Never fails: unusable segments and items are skipped.
    void Parse(const std::string& text);

    // Appends the denied half, then (when that wrote a key) the allowed half.
    // Out text: what it held stays, the rules are appended.
    void SerializeAll(std::string& out) const;

    // Appends one half: `denied` with "-" when deniedHalf is TRUE, else
    // `allowed` with "+". TRUE when at least one key was written. Out text:
    // what it held stays; unchanged when FALSE.
    BOOL Serialize(std::string& out, BOOL deniedHalf) const;

    // The wildcard replaces the key's whole set; any other item joins it.
    void Add(int32_t key, int32_t item, ReportRuleMap& map);
    // The wildcard erases the key; any other item leaves the set, and a set
    // left empty takes its key with it. Removing a number keeps the wildcard.
    void Remove(int32_t key, int32_t item, ReportRuleMap& map);
    // TRUE when all items of the key are denied.
    BOOL ContainsAll(int32_t key) const;

    // Invariants: every key has an item; `allowed` holds a key only while
    // `denied` holds it with the wildcard; `allowed` never holds the wildcard.
    ReportRuleMap denied;
    ReportRuleMap allowed;

private:
    void ApplySegment(const std::string& segment);
    void ApplyItem(int32_t key, const std::string& item);
};

// The pieces of the text between separators, in order. The empty text gives
// none; a separator at the end gives no piece after it.
std::vector<std::string> SplitString(const std::string& text, char separator);
