// The report-control rule set: reading rule texts on top of each other and
// writing the result back, as the merge of a received "RptCtl" text does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "config/ReportControlRules.h"

namespace {

std::string Written(const ReportRuleMap& map) {
    std::string text;
    for (const auto& [key, items] : map) {
        text += std::to_string(key) + ":{";
        for (int32_t item : items) text += std::to_string(item) + ",";
        text += "} ";
    }
    return text;
}

testing::AssertionResult KeepsInvariants(const ReportControlRules& rules) {
    for (const ReportRuleMap* map : {&rules.denied, &rules.allowed})
        for (const auto& [key, items] : *map)
            if (items.empty()) return testing::AssertionFailure() << "key " << key << " without items";
    for (const auto& [key, items] : rules.allowed) {
        if (!rules.ContainsAll(key))
            return testing::AssertionFailure() << "exceptions for key " << key << " without \"-*\"";
        if (items.count(ReportControlRules::kWildcard))
            return testing::AssertionFailure() << "wildcard among the exceptions of key " << key;
    }
    return testing::AssertionSuccess();
}

// Parses the texts in order into a new rule set, checking the invariants
// after each, and gives the written form.
std::string Merge(const std::vector<std::string>& texts) {
    ReportControlRules rules;
    for (const std::string& text : texts) {
        rules.Parse(text);
        EXPECT_TRUE(KeepsInvariants(rules)) << "after " << text;
    }
    std::string out;
    rules.SerializeAll(out);
    return out;
}

}  // namespace

TEST(SplitString, CutsAtEverySeparator) {
    struct Row {
        std::string text;
        std::vector<std::string> pieces;
    };
    const Row rows[] = {
        {"", {}},          {"a", {"a"}},           {"a;", {"a"}},
        {";", {""}},       {";a", {"", "a"}},      {"a;;b", {"a", "", "b"}},
        {";;", {"", ""}},  {"ab;c;", {"ab", "c"}}, {std::string("a\0;b", 4), {std::string("a\0", 2), "b"}},
    };
    for (const Row& row : rows) EXPECT_EQ(row.pieces, SplitString(row.text, ';')) << row.text;
}

TEST(ReportControlRules, AddRemoveAndContainsAll) {
    ReportControlRules rules;
    rules.Add(3, 5, rules.denied);
    rules.Add(3, 5, rules.denied);
    rules.Add(3, -7, rules.denied);
    EXPECT_EQ("3:{-7,5,} ", Written(rules.denied));
    EXPECT_FALSE(rules.ContainsAll(3));

    rules.Add(3, -1, rules.denied);  // drops the other items
    rules.Add(3, 9, rules.denied);
    EXPECT_EQ("3:{-1,9,} ", Written(rules.denied));
    EXPECT_TRUE(rules.ContainsAll(3));

    rules.Remove(3, 4, rules.denied);   // not there
    rules.Remove(8, 4, rules.denied);   // no such key
    rules.Remove(3, 9, rules.denied);
    EXPECT_EQ("3:{-1,} ", Written(rules.denied)) << "removing a number keeps the wildcard";
    rules.Remove(3, -1, rules.denied);
    EXPECT_TRUE(rules.denied.empty());

    rules.Add(2, 1, rules.allowed);
    EXPECT_FALSE(rules.ContainsAll(2)) << "only the denied map counts";
    rules.Remove(2, 1, rules.allowed);
    EXPECT_TRUE(rules.allowed.empty()) << "an emptied set takes its key with it";
}

TEST(ReportControlRules, SerializeAppendsOneHalf) {
    ReportControlRules rules;
    std::string out = "kept|";
    EXPECT_FALSE(rules.Serialize(out, TRUE));
    EXPECT_FALSE(rules.Serialize(out, FALSE));
    rules.SerializeAll(out);
    EXPECT_EQ("kept|", out);

    rules.denied = {{3, {-1, 5}}, {9, {2}}, {-1, {-5}}};
    rules.allowed = {{3, {-5, 7}}};
    EXPECT_TRUE(rules.Serialize(out, FALSE));
    EXPECT_EQ("kept|3:+-5,+7,;", out);
    out = "kept|";
    rules.SerializeAll(out);
    EXPECT_EQ("kept|*:--5,;3:-*,-5,;9:-2,;3:+-5,+7,;", out);
}

// Rule texts parsed in order into an empty set, and the text written then.
TEST(ReportControlRules, MergesTheTable) {
    struct Row {
        std::vector<std::string> texts;
        std::string written;
    };
    const Row rows[] = {
        {{"3:-*,-5,;3:+7,;9:-2,;", "3:+8,-7,;9:+*,;12:-*,+4,;"}, "3:-*,-5,-7,;12:-*,;3:+8,;12:+4,;"},
        {{"3:-*,;3:+7,;", ""}, ""},
        {{"3:-*,;3:+7,;", ";"}, "3:-*,;3:+7,;"},
        {{"2:-*,;2:-3,;"}, "2:-*,-3,;"},
        {{"4:-*,;4:+6,;", "4:-6,;"}, "4:-*,-6,;"},
        {{"4:-*,;4:+6,;", "4:+*,;"}, ""},
        {{"4:-*,;4:+6,;", "4:-*,;"}, "4:-*,;"},
        {{"4:-*,;4:+6,;", "4:+-1,;"}, ""},
        {{"4:-*,+-5,;"}, "4:-*,;4:+-5,;"},
        {{"5:-1,-2,;", "5:+2,;"}, "5:-1,;"},
        {{"6:+3,;"}, ""},
        {{"*:-5,;"}, "*:-5,;"},
        {{"-1:-5,;"}, "*:-5,;"},
        {{"*x:-4,;", ":-4,;"}, "*:-4,;0:-4,;"},
        {{"*:-*,;*:+3,;"}, "*:-*,;*:+3,;"},
        {{"12:-1,;3:-1,;-4:-1,;"}, "-4:-1,;3:-1,;12:-1,;"},
        {{"3:-5,;", "3:5,;"}, "3:-5,;"},
        {{"8:-0,-4,;", "8:*,;"}, "8:-4,;"},
        {{"8:-5,--1,;"}, "8:-*,;"},
        {{"8:-,;"}, "8:-0,;"},
        {{"8:-99999999999,--99999999999,;"}, "8:--2147483648,-2147483647,;"},
        {{"99999999999:-1,;-99999999999:-1,;"}, "-2147483648:-1,;2147483647:-1,;"},
        {{"8:-+5,- 6,-\t7,-12abc,-++9,;"}, "8:-0,-5,-6,-7,-12,;"},
        {{" 8:-1,;"}, "8:-1,;"},
        {{"8:-1,;", "8: -1,;"}, ""},
        {{"8;9:-1,;"}, "9:-1,;"},
        {{"8:;9:-1,;"}, "9:-1,;"},
        {{";9:-1,;"}, "9:-1,;"},
        {{"8:-1,,-2,;"}, "8:-1,-2,;"},
        {{"8:-0,,;"}, "8:-0,;"},
        {{"8:,-1,-2,;"}, "8:-1,-2,;"},
        {{"8:-1,:-2,;"}, "8:-1,;"},
        {{"8:-1"}, "8:-1,;"},
        {{std::string("8:-1,\0;9:-2,;", 13)}, "8:-1,;9:-2,;"},
        {{"3:-*,--7,-0,-5,;"}, "3:--7,-*,-0,-5,;"},
        {{"3:--7,-*,-0,-5,;"}, "3:-*,-0,-5,;"},
    };
    for (const Row& row : rows) {
        std::string texts;
        for (const std::string& text : row.texts) texts += "[" + text + "] ";
        EXPECT_EQ(row.written, Merge(row.texts)) << texts;
    }
}

namespace {

// Random rule texts around a few keys, so that their items meet: signs,
// stars, digits, blanks, separators and numbers beyond the 32-bit range.
class RuleTextGenerator {
public:
    std::string Next() {
        std::string text;
        for (int segments = Pick(0, 5); segments > 0; --segments) {
            text += Choose({"1", "2", "-2", "*", "-1", " 3", "0", "x", "", "99999999999", "2"});
            if (Pick(0, 9) > 0) text += ":";
            for (int items = Pick(0, 5); items > 0; --items) {
                text += Choose({"-", "-", "+", "+", "", " ", "*"});
                text += Choose({"*", "*", "1", "-1", "0", "2", "3", "-3", "-4", " 4", "+2", "",
                                "99999999999", "-99999999999", "*9", ":5"});
                if (Pick(0, 9) > 0) text += ",";
            }
            if (Pick(0, 9) > 0) text += ";";
        }
        return text;
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    const char* Choose(std::initializer_list<const char*> choices) {
        return choices.begin()[Pick(0, static_cast<int>(choices.size()) - 1)];
    }
    std::mt19937 random_{20270101};
};

// The maps that the written form reads back as: a "-*" drops the items
// written before it, those below the wildcard.
ReportRuleMap ReadBackForm(ReportRuleMap denied) {
    for (auto& [key, items] : denied)
        if (items.count(ReportControlRules::kWildcard))
            items.erase(items.begin(), items.find(ReportControlRules::kWildcard));
    return denied;
}

}  // namespace

TEST(ReportControlRules, RandomTextsKeepTheInvariantsAndReadBack) {
    RuleTextGenerator generator;
    ReportControlRules rules;
    bool sawExceptions = false;
    for (int round = 0; round < 4000; ++round) {
        if (round % 5 == 0) rules = ReportControlRules();
        const std::string text = generator.Next();
        rules.Parse(text);
        ASSERT_TRUE(KeepsInvariants(rules)) << "round " << round << " after [" << text << "]";
        sawExceptions = sawExceptions || !rules.allowed.empty();

        std::string written;
        rules.SerializeAll(written);
        ReportControlRules reread;
        reread.Parse(written);
        ASSERT_EQ(Written(ReadBackForm(rules.denied)), Written(reread.denied)) << written;
        ASSERT_EQ(Written(rules.allowed), Written(reread.allowed)) << written;
    }
    EXPECT_TRUE(sawExceptions) << "the texts should reach allowed exceptions";
}
