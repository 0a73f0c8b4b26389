/*
 * Checks the pattern formatter FormatStringW and the bounded copy, convert and print helpers
 * beside it, above all at the edges of a buffer. Most tests are tables of rows: CheckRows hands
 * each row to Format, which runs CallFormat on a GuardedBuffer and returns the text for
 * comparison. The buffer itself reports writes past the capacity, a missing NUL and a wrong
 * result. Expected texts that depend on the locale, code page or time zone are computed at run
 * time instead of being spelled out. The last test drops expected texts and checks random input
 * against the buffer rules alone.
 */
#include <gtest/gtest.h>

#include <shlwapi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "config/StringFormat.h"

using namespace QLMStringUtils;
using wexotest::Narrow;

namespace {

// A surrogate pair (U+1F600) and its halves.
#define PAIR L"\xD83D\xDE00"
// The halves are also separate entries of the random alphabet in RobustnessRun, so its patterns
// can contain lone halves as well as whole pairs.
constexpr wchar_t kHigh = 0xD83D;
constexpr wchar_t kLow = 0xDE00;

// Poison fills the units inside the capacity and guard the units after it. A unit that still holds
// its value counts as not written.
constexpr wchar_t kPoison = 0xCCCC;
constexpr wchar_t kGuard = 0xFEED;
// An overrun of up to eight units stays inside the vector, where it can be detected. The guards
// also give a buffer of capacity 0 a valid address.
constexpr int kGuardUnits = 8;

// A buffer of exactly `capacity` poisoned units followed by guard units.
class GuardedBuffer {
public:
    // For capacity 3, units 0 to 2 are poisoned and units 3 to 10 are guards.
    explicit GuardedBuffer(int capacity)
        : capacity_(capacity), units_(capacity + kGuardUnits, kPoison) {
        for (int i = 0; i < kGuardUnits; ++i) units_[capacity + i] = kGuard;
    }
    wchar_t* Data() { return units_.data(); }
    bool GuardsIntact() const {
        for (int i = 0; i < kGuardUnits; ++i)
            if (units_[capacity_ + i] != kGuard) return false;
        return true;
    }
    // With capacity 0 the loop has nothing to look at, and the guards alone decide.
    bool Untouched() const {
        for (int i = 0; i < capacity_; ++i)
            if (units_[i] != kPoison) return false;
        return GuardsIntact();
    }
    // The terminated text; checks that the result is its length.
    std::wstring Text(int result) const {
        EXPECT_GE(result, 0);
        EXPECT_LT(result, capacity_);
        // EXPECT records a failure and carries on, so this return keeps the accesses below inside
        // the capacity.
        if (result < 0 || result >= capacity_) return L"<bad result>";
        EXPECT_EQ(units_[result], L'\0') << "text not terminated at the result";
        std::wstring text(units_.data(), result);
        // A NUL before the result would mean that the reported length is longer than the text a
        // caller sees.
        EXPECT_EQ(text.find(L'\0'), std::wstring::npos) << "NUL inside the text";
        return text;
    }

private:
    int capacity_;
    std::vector<wchar_t> units_;
};

int CallFormat(wchar_t* buffer, int capacity, const wchar_t* pattern,
               const std::vector<FormatArg>& args) {
    // The formatter is called with ten arguments. Slots beyond the end of `args` get the empty
    // argument, so a row lists only what it needs.
    const FormatArg* s[kFormatSlots];
    for (int i = 0; i < kFormatSlots; ++i)
        s[i] = i < static_cast<int>(args.size()) ? &args[i] : &g_emptyFormatArg;
    return FormatStringW(buffer, capacity, pattern, *s[0], *s[1], *s[2], *s[3], *s[4], *s[5],
                         *s[6], *s[7], *s[8], *s[9]);
}

// Formats into a guarded buffer; a write at or past the capacity, a missing
// NUL or a result that is not the text's length fails the calling test.
std::wstring Format(const std::wstring& pattern, int capacity, const std::vector<FormatArg>& args) {
    GuardedBuffer buffer(capacity);
    const int result = CallFormat(buffer.Data(), capacity, pattern.c_str(), args);
    EXPECT_TRUE(buffer.GuardsIntact()) << "write past the capacity";
    // Capacity 0 has no room even for the NUL, so Text() cannot be used: it requires a result
    // below the capacity.
    if (capacity == 0) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(buffer.Untouched()) << "capacity 0 wrote to the buffer";
        return L"";
    }
    return buffer.Text(result);
}

// One call and its outcome. The capacity counts the NUL, so the expected text is at most capacity
// - 1 units long.
struct Row {
    std::wstring pattern;
    int capacity;
    std::vector<FormatArg> args;
    std::wstring expected;
};

// Makes failure messages readable: printable ASCII stays, any other unit becomes its hex code, so
// the pair shows as \xD83D\xDE00.
std::string Visible(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        char unit[16];
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(unit, sizeof unit, "\\x%04X", static_cast<unsigned>(c));
            out += unit;
        }
    }
    return out;
}

void CheckRows(const std::vector<Row>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // Failures are also reported from inside Format and GuardedBuffer; the trace ties them to
        // their row, counted from 0.
        SCOPED_TRACE("row " + std::to_string(i) + ": \"" + Visible(row.pattern) + "\" capacity " +
                     std::to_string(row.capacity));
        EXPECT_EQ(Visible(Format(row.pattern, row.capacity, row.args)), Visible(row.expected));
    }
}

std::wstring Repeat(int n, wchar_t c) { return std::wstring(static_cast<size_t>(n), c); }

// A date picture of n day names ("dddd "): 5n units in, far more out.
std::wstring Days(int n) {
    std::wstring picture;
    for (int i = 0; i < n; ++i) picture += L"dddd ";
    return picture;
}

// The runtime's own printf of one double, for the platform's forms.
std::wstring Printf(const wchar_t* templ, double v) {
    wchar_t text[1024];
    // The text is taken by its length because _snwprintf may leave no NUL. A negative result,
    // meaning the text did not fit, gives an empty string.
    const int n = _snwprintf(text, 1023, templ, v);
    return std::wstring(text, n < 0 ? 0 : n);
}

std::wstring LocaleText(LCTYPE type) {
    // Zero-filled, so that a failed query yields an empty string.
    wchar_t text[16] = {};
    GetLocaleInfoW(LOCALE_USER_DEFAULT, type, text, 16);
    return text;
}

// July makes daylight saving count in zones that have it. The late hour lets a conversion change
// the date too: two hours ahead, 22:30 on the 15th becomes 00:30 on the 16th.
SYSTEMTIME SummerEvening() {
    SYSTEMTIME t = {};
    t.wYear = 2021;
    t.wMonth = 7;
    t.wDayOfWeek = 4;
    t.wDay = 15;
    t.wHour = 22;
    t.wMinute = 30;
    t.wSecond = 45;
    return t;
}

// A null time means the current date. A failed call gives an empty string, as the formatter is
// expected to give an empty item.
std::wstring DateText(DWORD flags, const SYSTEMTIME* t, const wchar_t* picture = nullptr) {
    wchar_t text[256];
    const int n = GetDateFormatW(LOCALE_USER_DEFAULT, flags, t, picture, text, 256);
    return n > 0 ? text : L"";
}

// The counterpart of DateText for times. A picture is passed with flags 0, since the platform
// rejects style flags beside one.
std::wstring TimeText(DWORD flags, const SYSTEMTIME* t, const wchar_t* picture = nullptr) {
    wchar_t text[256];
    const int n = GetTimeFormatW(LOCALE_USER_DEFAULT, flags, t, picture, text, 256);
    return n > 0 ? text : L"";
}

}  // namespace

// The letter in "{d}" stands where the argument number is expected; it is no conversion, and
// argument 0 is taken.
TEST(FormatString, StoreFileNameOfAConfigurationId) {
    CheckRows({
        {L"{d}", 260, {{8001, FormatArgInt32}}, L"8001"},
        {L"{d}", 260, {IntArg(-5)}, L"-5"},
    });
}

// The NUL takes one unit of the capacity: "abc" in 2 units leaves "a", in 1 unit nothing. Capacity
// 0 returns 0 without touching the buffer.
TEST(FormatString, SmallCapacities) {
    CheckRows({
        {L"{d}", 0, {IntArg(1)}, L""},
        {L"abc", 0, {}, L""},
        {L"{d}", 1, {IntArg(1)}, L""},
        {L"abc", 1, {}, L""},
        {L"abc", 2, {IntArg(1)}, L"a"},
    });
}

// With slot 0 empty the pattern is not parsed at all, so doubled braces stay doubled. The cut
// still keeps pairs whole: capacity 4 has room for three units, which fits "a" and a pair, while
// after "ab" the pair would be split and is left out.
TEST(FormatString, WithoutArgumentsThePatternIsCopiedLiterally) {
    CheckRows({
        {L"a{{b}}", 10, {}, L"a{{b}}"},
        {L"{0} {x", 10, {}, L"{0} {x"},
        {L"abcdef", 4, {}, L"abc"},
        {L"abc", 4, {}, L"abc"},
        {L"ab" PAIR L"c", 4, {}, L"ab"},
        {L"a" PAIR L"bc", 4, {}, L"a" PAIR},
        // Slot 0 empty: slot 1 is not counted, the pattern stays literal.
        {L"{1}", 10, {g_emptyFormatArg, IntArg(7)}, L"{1}"},
    });
}

// One argument is enough to switch parsing on. Doubled braces become single, a lone closing brace
// disappears, and an item that is never closed ends the output at the text before it. A high
// surrogate at the very end of the pattern has no partner and is dropped.
TEST(FormatString, BracesAndLiteralText) {
    const FormatArg one = IntArg(1);
    CheckRows({
        {L"a{{b}}c", 20, {one}, L"a{b}c"},
        {L"a}b", 20, {one}, L"ab"},
        {L"ab}", 20, {one}, L"ab"},
        {L"abc{0", 20, {one}, L"abc"},
        {L"abc{", 20, {one}, L"abc"},
        {L"x{0}y{0}z", 20, {one}, L"x1y1z"},
        // A high surrogate takes the next unit with it, even a brace.
        {L"\xD83D{0}", 20, {one}, L"\xD83D{0"},
        {L"ab" PAIR, 4, {one}, L"ab"},
        {L"ab" PAIR, 5, {one}, L"ab" PAIR},
        {L"ab\xD83D", 20, {one}, L"ab"},
    });
}

// The text between the braces may have 255 units: "0" and 254 fillers pass. One more filler makes
// 256 and ends the output there, so that even the "z" after the item is missing.
TEST(FormatString, ItemTextLimit) {
    const FormatArg arg = IntArg(42);
    CheckRows({
        {L"abc{0" + Repeat(254, L'x') + L"}z", 400, {arg}, L"abc42z"},
        {L"abc{0" + Repeat(255, L'x') + L"}z", 400, {arg}, L"abc"},
        {L"abc{0" + Repeat(600, L'x') + L"}z", 900, {arg}, L"abc"},
    });
}

// Without a usable number the item takes argument 0, and "{x}" gives 42, not hex. In "{0 ,5}" the
// space after the number keeps the width from being read. An empty slot gives no text but is still
// padded, and a width taken from an empty or nonexistent slot counts as none. Width 600 shows the
// split: the conversion pads to 255, the placing to 600 - 255 = 345, hence 343 spaces before "42".
// For 300 the rest is 45, less than the 255 already there.
TEST(FormatString, ArgumentNumbersAndWidths) {
    const FormatArg n42 = IntArg(42);
    CheckRows({
        {L"{}", 20, {n42}, L"42"},
        {L"{x}", 20, {n42}, L"42"},
        {L"{0 ,5}", 20, {n42}, L"42"},
        {L"{ +0}", 20, {n42}, L"42"},
        {L"{1}", 20, {n42, IntArg(7)}, L"7"},
        {L"{5}", 20, {n42}, L""},
        {L"{5,4}|", 20, {n42}, L"    |"},
        {L"{-1}", 20, {n42}, L""},
        {L"{99999999999}", 20, {n42}, L""},
        {L"{0,5}", 20, {n42}, L"   42"},
        {L"{0,-5}|", 20, {n42}, L"42   |"},
        {L"{0,5x}", 20, {n42}, L"   42"},
        {L"{0,*1}", 20, {n42, IntArg(6)}, L"    42"},
        {L"{0,*7}", 20, {n42, IntArg(6)}, L"42"},
        {L"{0,*12}", 20, {n42, IntArg(6)}, L"42"},
        // The width is read from a slot whatever the slot's type.
        {L"{0,*1}", 20, {n42, Int64Arg(0x7FFFFFFF00000004LL)}, L"  42"},
        // Widths beyond 255: the conversion gets 255, the placing the rest.
        {L"{0,300}", 1000, {n42}, Repeat(253, L' ') + L"42"},
        {L"{0,600}", 1000, {n42}, Repeat(343, L' ') + L"42"},
        {L"{0,300}", 10, {n42}, Repeat(9, L' ')},
    });
}

// Flags come after the letter, in the order of the pattern: "d+0" with width 4 turns 42 into
// "+042". Zero filling needs a width and gives way to left alignment. An empty or unknown
// conversion empties the item, while an item without a colon uses the type's default. "@" ends the
// conversion text. For "c" only the low 16 bits count, so 0x10041 gives "A".
TEST(FormatString, IntegerPrintfLetters) {
    const FormatArg n42 = IntArg(42);
    CheckRows({
        {L"{0,3:d0}", 20, {n42}, L"042"},
        {L"{0:d+}", 20, {n42}, L"+42"},
        {L"{0,4:d+0}", 20, {n42}, L"+042"},
        {L"{0,-5:d0}|", 20, {n42}, L"42   |"},
        {L"{0:d0}", 20, {n42}, L"42"},
        {L"{0:u+}", 20, {n42}, L"42"},
        {L"{0:x}", 20, {IntArg(255)}, L"ff"},
        {L"{0:X}", 20, {IntArg(255)}, L"FF"},
        {L"{0,4:x0}", 20, {IntArg(255)}, L"00ff"},
        {L"{0:u}", 20, {IntArg(-1)}, L"4294967295"},
        {L"{0:d}", 20, {UIntArg(0xFFFFFFFFu)}, L"-1"},
        {L"{0}", 20, {UIntArg(0xFFFFFFFFu)}, L"4294967295"},
        {L"{0:x}", 20, {Int64Arg(-1)}, L"ffffffffffffffff"},
        {L"{0}", 30, {Int64Arg(-1234567890123LL)}, L"-1234567890123"},
        {L"{0}", 30, {UInt64Arg(18446744073709551615ULL)}, L"18446744073709551615"},
        {L"{0,25:d+0}", 30, {Int64Arg(1234567890123LL)}, L"+000000000001234567890123"},
        // Type 1 reads only the low 32 bits.
        {L"{0}", 20, {{0x100000007LL, FormatArgInt32}}, L"7"},
        {L"{0:x@ignored}", 20, {IntArg(255)}, L"ff"},
        {L"{0:X@}", 20, {IntArg(255)}, L"FF"},
        {L"{0:c}", 20, {IntArg(65)}, L"A"},
        {L"{0:c}", 20, {IntArg(0x10041)}, L"A"},
        {L"{0,3:c}", 20, {IntArg(65)}, L"  A"},
        {L"{0:c}|", 20, {IntArg(0)}, L"|"},
        {L"{0:}|", 20, {n42}, L"|"},
        {L"{0:q}|", 20, {n42}, L"|"},
        {L"{0:@x}|", 20, {n42}, L"|"},
    });
}

// The letters f, k and t are compared with what the shell functions return for the same value. A
// bare "t" and "t7" both match six digits, "t2" matches two.
TEST(FormatString, IntegerPlatformLetters) {
    auto byteSize = [](LONGLONG v) {
        wchar_t text[256];
        return std::wstring(StrFormatByteSizeW(v, text, 256));
    };
    auto kbSize = [](LONGLONG v) {
        wchar_t text[256];
        return std::wstring(StrFormatKBSizeW(v, text, 256));
    };
    auto interval = [](DWORD ms, int digits) {
        wchar_t text[256] = {};
        StrFromTimeIntervalW(text, 256, ms, digits);
        return std::wstring(text);
    };
    // A signed -1 has to be sign-extended to 64 bits and an unsigned 0xFFFFFFFF zero-extended. If
    // both gave the same text, the rows below could not tell the two apart.
    ASSERT_NE(byteSize(-1), byteSize(0xFFFFFFFFLL)) << "the widening would not show";
    CheckRows({
        {L"{0:f}", 260, {IntArg(1536)}, byteSize(1536)},
        {L"{0:f}", 260, {IntArg(-1)}, byteSize(-1)},
        {L"{0:f}", 260, {UIntArg(0xFFFFFFFFu)}, byteSize(0xFFFFFFFFLL)},
        {L"{0:f}", 260, {Int64Arg(5000000000LL)}, byteSize(5000000000LL)},
        {L"{0:k}", 260, {IntArg(123456)}, kbSize(123456)},
        {L"{0:k}", 260, {UIntArg(0xFFFFFFFFu)}, kbSize(0xFFFFFFFFLL)},
        {L"{0:t}", 260, {IntArg(3723456)}, interval(3723456, 6)},
        {L"{0:t2}", 260, {IntArg(3723456)}, interval(3723456, 2)},
        {L"{0:t7}", 260, {IntArg(3723456)}, interval(3723456, 6)},
    });
}

TEST(FormatString, LocaleNumbers) {
    // Several rows place the separators by hand after every three digits, which is right only for
    // this grouping.
    if (LocaleText(LOCALE_SGROUPING) != L"3;0") GTEST_SKIP() << "the locale does not group by three";
    const std::wstring thousands = LocaleText(LOCALE_STHOUSAND);
    const std::wstring decimal = LocaleText(LOCALE_SDECIMAL);
    auto platformNumber = [](const wchar_t* plain) {
        wchar_t text[256];
        return GetNumberFormatW(LOCALE_USER_DEFAULT, 0, plain, nullptr, text, 256) ? text : L"";
    };
    auto platformCurrency = [](const wchar_t* plain) {
        wchar_t text[256];
        return GetCurrencyFormatW(LOCALE_USER_DEFAULT, 0, plain, nullptr, text, 256) ? text : L"";
    };
    CheckRows({
        {L"{0:n}", 260, {IntArg(8001)}, L"8" + thousands + L"001"},
        {L"{0:n}", 260, {IntArg(-1234567)}, L"-1" + thousands + L"234" + thousands + L"567"},
        {L"{0:n}", 260, {UIntArg(4000000000u)}, L"4" + thousands + L"000" + thousands + L"000" + thousands + L"000"},
        {L"{0:n}", 260, {Int64Arg(-5000000000LL)}, L"-5" + thousands + L"000" + thousands + L"000" + thousands + L"000"},
        {L"{0:n1}", 260, {DoubleArg(1234.56)}, L"1" + thousands + L"234" + decimal + L"6"},
        {L"{0:n*1}", 260, {DoubleArg(1234.5), IntArg(0)}, L"1" + thousands + L"235"},
        // No precision: the platform's own number format (Wine groups it
        // wrongly without a record; the text is still the platform's).
        {L"{0:n}", 260, {DoubleArg(1234567.89)}, platformNumber(L"1234567.890000")},
        {L"{0:$}", 260, {DoubleArg(1234.5)}, platformCurrency(L"1234.500000")},
        {L"{0:$3}", 260, {DoubleArg(1234.5)}, platformCurrency(L"1234.500000")},
        // A number the platform cannot take gives an empty item.
        {L"{0:n2}|", 260, {DoubleArg(std::nan(""))}, L"|"},
        // Longer than 255 units: Windows fails the call; Wine returns the
        // cut text's length with ERROR_INSUFFICIENT_BUFFER. Empty either way.
        {L"{0:n}|", 260, {DoubleArg(1e252)}, L"|"},
        {L"{0:n2}|", 260, {DoubleArg(1e200)}, L"|"},
    });
}

// Checks the record that is filled from the user's locale: the digit count comes from the caller,
// the other values from the locale settings.
TEST(FormatString, FillNumberFormatFromLocale) {
    if (LocaleText(LOCALE_SGROUPING) != L"3;0") GTEST_SKIP() << "the locale does not group by three";
    NUMBERFMTW record;
    // Bytes of 0xCC make a field that was not filled differ from its expected value, where zeros
    // could match by chance.
    std::memset(&record, 0xCC, sizeof record);
    wchar_t decimal[10];
    wchar_t thousands[10];
    wmemset(decimal, kPoison, 10);
    wmemset(thousands, kPoison, 10);
    FillNumberFormatFromLocale(&record, 4, decimal, thousands);
    EXPECT_EQ(record.NumDigits, 4u);
    // The locale gives the grouping as the text "3;0"; the record holds it as the number 3.
    EXPECT_EQ(record.Grouping, 3u);
    EXPECT_EQ(record.LeadingZero, static_cast<UINT>(std::stoi(LocaleText(LOCALE_ILZERO))));
    EXPECT_EQ(record.NegativeOrder, static_cast<UINT>(std::stoi(LocaleText(LOCALE_INEGNUMBER))));
    // The record points at the caller's two buffers, so they have to live as long as the record is
    // in use.
    EXPECT_EQ(record.lpDecimalSep, decimal);
    EXPECT_EQ(record.lpThousandSep, thousands);
    EXPECT_EQ(std::wstring(decimal), LocaleText(LOCALE_SDECIMAL));
    EXPECT_EQ(std::wstring(thousands), LocaleText(LOCALE_STHOUSAND));
}

// The digits after the letter are the precision; without them printf's six apply. "f*1" reads the
// precision from slot 1: 3 gives 3.142, and -3 counts as no precision. Slot 9 is empty and reads
// as 0, which leaves "3". With 300 decimals the text has 302 units; it is cut to 255, and the "|"
// after it still appears.
TEST(FormatString, Doubles) {
    const FormatArg pi = DoubleArg(3.14159);
    CheckRows({
        {L"{0}", 40, {pi}, L"3.141590"},
        {L"{0:f2}", 40, {pi}, L"3.14"},
        {L"{0:f*1}", 40, {pi, IntArg(3)}, L"3.142"},
        {L"{0:f*1}", 40, {pi, IntArg(-3)}, L"3.141590"},
        {L"{0:f*9}", 40, {pi}, L"3"},
        {L"{0,8:f2}", 40, {pi}, L"    3.14"},
        {L"{0,-8:f2}|", 40, {pi}, L"3.14    |"},
        {L"{0:q}|", 40, {pi}, L"|"},
        {L"{0:}|", 40, {pi}, L"|"},
        {L"{0:e}", 40, {pi}, Printf(L"%e", 3.14159)},
        {L"{0:E3}", 40, {pi}, Printf(L"%.3E", 3.14159)},
        {L"{0:g}", 40, {DoubleArg(0.0001234)}, Printf(L"%g", 0.0001234)},
        {L"{0,12:G2}", 40, {DoubleArg(1e20)}, Printf(L"%12.2G", 1e20)},
        // A printf text beyond 255 units is cut to 255 and still placed.
        {L"{0:f300}|", 400, {pi}, Printf(L"%.300f", 3.14159).substr(0, 255) + L"|"},
    });
}

// For narrow strings the conversion text is a code page, given directly or read from a slot;
// without one the ANSI code page applies. An invalid code page empties the item.
TEST(FormatString, NarrowStrings) {
    // What the bytes above 0x7F become depends on the machine's ANSI code page, so the expected
    // text is converted at run time.
    auto acp = [](const char* s) {
        wchar_t text[64] = {};
        MultiByteToWideChar(CP_ACP, 0, s, -1, text, 64);
        return std::wstring(text);
    };
    const FormatArg eAcute = NarrowArg("\xC3\xA9");  // UTF-8 for U+00E9
    // The bytes \xC3\xA9 become one unit, so width 4 adds three spaces, not two. In the last two
    // rows "ab" and the pair need four units and the NUL: capacity 5 holds them, capacity 4 leaves
    // the pair out.
    CheckRows({
        {L"{0}", 20, {NarrowArg("abc")}, L"abc"},
        {L"{0}", 20, {NarrowArg("\xE9t\xE9")}, acp("\xE9t\xE9")},
        {L"{0:}", 20, {NarrowArg("\xE9")}, acp("\xE9")},
        {L"{0:65001}", 20, {eAcute}, L"\x00E9"},
        {L"{0:*1}", 20, {eAcute, IntArg(65001)}, L"\x00E9"},
        {L"{0:1252}", 20, {NarrowArg("\xE9")}, L"\x00E9"},
        // Aligned by the length of the converted text, not its bytes.
        {L"{0,4:65001}|", 20, {eAcute}, L"   \x00E9|"},
        {L"{0,-4:65001}|", 20, {eAcute}, L"\x00E9   |"},
        {L"{0}|", 20, {NarrowArg(nullptr)}, L"|"},
        {L"{0,3}|", 20, {NarrowArg("")}, L"   |"},
        {L"{0:12345}|", 20, {NarrowArg("abc")}, L"|"},
        // Cut: the units that fit; a pair that would be split is left out.
        {L"{0}z", 4, {NarrowArg("abcdef")}, L"abc"},
        {L"{0:65001}z", 4, {NarrowArg("ab\xF0\x9F\x98\x80")}, L"ab"},
        {L"{0:65001}", 5, {NarrowArg("ab\xF0\x9F\x98\x80")}, L"ab" PAIR},
    });
}

// The conversion text has no effect on wide strings, not even an empty one, which would empty an
// integer item. A null pointer acts as an empty string and is still padded.
TEST(FormatString, WideStrings) {
    CheckRows({
        {L"{0}", 20, {WideArg(L"hi")}, L"hi"},
        {L"{0:xyz}", 20, {WideArg(L"hi")}, L"hi"},
        {L"{0:}", 20, {WideArg(L"hi")}, L"hi"},
        {L"{0,4}|{0,-4}|", 20, {WideArg(L"hi")}, L"  hi|hi  |"},
        {L"{0}|", 20, {WideArg(nullptr)}, L"|"},
        {L"{0,2}|", 20, {WideArg(nullptr)}, L"  |"},
        {L"[{0}]", 20, {WideArg(PAIR)}, L"[" PAIR L"]"},
    });
}

// Padding uses up capacity like text: "{0,10}" in 4 units leaves three spaces and loses the "x"
// behind them. Capacity 6 takes "abc" and the first two units of the next item.
TEST(FormatString, CutsAtTheCapacity) {
    CheckRows({
        {L"{0}{1}", 6, {WideArg(L"abc"), WideArg(L"defg")}, L"abcde"},
        {L"{0}", 4, {WideArg(L"abcd")}, L"abc"},
        {L"{0}", 5, {WideArg(L"abcd")}, L"abcd"},
        {L"{0}", 4, {WideArg(L"ab" PAIR)}, L"ab"},
        // After a cut nothing is written, though the literal would fit.
        {L"{0}z", 4, {WideArg(L"ab" PAIR)}, L"ab"},
        {L"{0,10}", 4, {WideArg(L"x")}, L"   "},
        {L"{0,-10}z", 4, {WideArg(L"x")}, L"x  "},
        {L"{0,3}", 4, {WideArg(L"x")}, L"  x"},
        {L"{0:x}", 3, {IntArg(0xABCD)}, L"ab"},
        {L"{0,10:x}", 4, {IntArg(0xABCD)}, L"   "},
        {L"ab{0}", 3, {IntArg(5)}, L"ab"},
    });
}

// A conversion is one of d, D, t or T, then optionally "l" or "f" for a change to local time, then
// optionally a picture: "dlyyyy-MM-dd" has all three.
TEST(FormatString, DateTimes) {
    const SYSTEMTIME utc = SummerEvening();
    SYSTEMTIME byZone;
    // The "l" rows expect this conversion, which applies the daylight saving rule of the date
    // itself.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &byZone));
    SYSTEMTIME byOffset;
    FILETIME fileTime, localFileTime;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &fileTime));
    // The "f" rows expect the file time conversion, which applies the offset in force now. In a
    // zone with daylight saving it can be an hour off the other one, so the two are kept apart.
    ASSERT_TRUE(FileTimeToLocalFileTime(&fileTime, &localFileTime));
    ASSERT_TRUE(FileTimeToSystemTime(&localFileTime, &byOffset));
    // CTest sets TZ, so that a conversion to local time shows.
    ASSERT_NE(TimeText(0, &utc), TimeText(0, &byZone)) << "TZ is UTC: set it for this test";

    // There is no month 13, so both the formatting and the conversion to local time have to fail
    // and leave an empty item.
    SYSTEMTIME invalid = utc;
    invalid.wMonth = 13;
    const FormatArg t = TimeArg(&utc);
    // A null time formats the current date, but with "l" or "f" it gives an empty item. The long
    // picture has 50 * 5 = 250 units, so the item text of 253 stays within the limit of 255. In
    // English each name and its space take 9 units, 450 in all, and the result is what overflows.
    CheckRows({
        {L"{0}", 260, {t}, DateText(DATE_SHORTDATE, &utc)},
        {L"{0:d}", 260, {t}, DateText(DATE_SHORTDATE, &utc)},
        {L"{0:D}", 260, {t}, DateText(DATE_LONGDATE, &utc)},
        {L"{0:T}", 260, {t}, TimeText(0, &utc)},
        {L"{0:t}", 260, {t}, TimeText(TIME_NOSECONDS, &utc)},
        {L"{0:dyyyy-MM-dd}", 260, {t}, L"2021-07-15"},
        {L"{0:THH:mm:ss}", 260, {t}, L"22:30:45"},
        {L"{0:Dl}", 260, {t}, DateText(DATE_LONGDATE, &byZone)},
        {L"{0:Tl}", 260, {t}, TimeText(0, &byZone)},
        {L"{0:dlyyyy-MM-dd}", 260, {t}, DateText(0, &byZone, L"yyyy-MM-dd")},
        {L"{0:tf}", 260, {t}, TimeText(TIME_NOSECONDS, &byOffset)},
        {L"{0:TfHH:mm}", 260, {t}, TimeText(0, &byOffset, L"HH:mm")},
        {L"{0,12:dyyyy-MM-dd}", 260, {t}, L"  2021-07-15"},
        {L"{0}", 260, {TimeArg(nullptr)}, DateText(DATE_SHORTDATE, nullptr)},
        {L"{0:dl}|", 260, {TimeArg(nullptr)}, L"|"},
        {L"{0:tf}|", 260, {TimeArg(nullptr)}, L"|"},
        {L"{0}|", 260, {TimeArg(&invalid)}, L"|"},
        {L"{0:dl}|", 260, {TimeArg(&invalid)}, L"|"},
        {L"{0:x}|", 260, {t}, L"|"},
        {L"{0:}|", 260, {t}, L"|"},
        // More than 255 units from the call: an empty item (Wine returns a
        // cut text's length with ERROR_INSUFFICIENT_BUFFER, Windows 0).
        {L"{0:d" + Days(50) + L"}|", 400, {t}, L"|"},
    });
}

// The codes 9 and -1 match no argument type. The item loses its text but not its width, and the
// literal text around it is still written.
TEST(FormatString, UnknownTypeCodesGiveEmptyItems) {
    CheckRows({
        {L"a{0}b", 20, {{42, 9}}, L"ab"},
        {L"a{0,3}b", 20, {{42, -1}}, L"a   b"},
        {L"a{1}b", 20, {IntArg(1), g_emptyFormatArg}, L"ab"},
    });
}

// A cut text is still terminated, and the result is the length of what was kept: size 5 holds
// "1234" and returns 4.
TEST(PrintfWideBounded, RuntimePrintfCutsAndSizes) {
    struct Case {
        int size;
        const wchar_t* expected;
    } cases[] = {{6, L"12345"}, {5, L"1234"}, {3, L"12"}, {1, L""}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        GuardedBuffer buffer(c.size);
        const int n = PrintfWideBounded(buffer.Data(), c.size, L"%d", 12345);
        EXPECT_EQ(buffer.Text(n), c.expected);
        EXPECT_TRUE(buffer.GuardsIntact());
    }
    // Size 0 returns 0 and writes nothing, not even a NUL.
    GuardedBuffer none(0);
    EXPECT_EQ(PrintfWideBounded(none.Data(), 0, L"%d", 12345), 0);
    EXPECT_TRUE(none.Untouched());

    wchar_t text[40];
    // 14 units for the negative number, 1 for the bar and 10 for the hex digits make 25. Both
    // values need more than 32 bits, so the "I64" prefix has to work.
    EXPECT_EQ(PrintfWideBounded(text, 40, L"%I64d|%I64x", -1234567890123LL, 0xABCDEF0123LL), 25);
    EXPECT_STREQ(text, L"-1234567890123|abcdef0123");
}

// The build must use msvcrt's _snwprintf, not mingw's C99 replacement: the
// formatter relies on its "I64" prefix and on a cut giving -1 without a NUL.
TEST(PrintfWideBounded, RuntimeIsMsvcrt) {
    wchar_t text[8];
    // Poison shows where the runtime stopped writing; in a zeroed buffer a missing NUL would go
    // unnoticed.
    wmemset(text, kPoison, 8);
    // Three units cannot hold five digits: the call returns -1 and leaves the fourth unit alone.
    EXPECT_EQ(_snwprintf(text, 3, L"%d", 12345), -1);
    EXPECT_EQ(text[3], kPoison);
    EXPECT_EQ(_snwprintf(text, 4, L"%I64d", 1234LL), 4);
    // Built with an explicit length because the buffer holds no NUL after the four digits.
    EXPECT_EQ(std::wstring(text, 4), L"1234");
    EXPECT_EQ(text[4], kPoison) << "an exact fit leaves no NUL";
}

// Sizes count UTF-16 units and the NUL, not source bytes: "a" and two accented letters are five
// bytes but fit in size 4. An unknown code page gives an empty, terminated text.
TEST(WidenBounded, SizesAndFailures) {
    struct Case {
        int size;
        UINT codePage;
        const char* source;
        const wchar_t* expected;
    } cases[] = {
        {10, CP_UTF8, "abc", L"abc"},
        {4, CP_UTF8, "abc", L"abc"},
        {3, CP_UTF8, "abc", L"ab"},
        {2, CP_UTF8, "abc", L"a"},
        {1, CP_UTF8, "abc", L""},
        {10, CP_UTF8, "", L""},
        {10, 12345, "abc", L""},
        {5, CP_UTF8, "ab\xF0\x9F\x98\x80", L"ab" PAIR},
        {4, CP_UTF8, "ab\xF0\x9F\x98\x80", L"ab"},
        {4, CP_UTF8, "a\xC3\xA9\xC3\xA9", L"a\x00E9\x00E9"},
        {3, CP_UTF8, "a\xC3\xA9\xC3\xA9", L"a\x00E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " source \"" + c.source + "\"");
        GuardedBuffer buffer(c.size);
        const int n = WidenBounded(buffer.Data(), c.size, c.codePage, c.source);
        EXPECT_EQ(Visible(buffer.Text(n)), Visible(c.expected));
        EXPECT_TRUE(buffer.GuardsIntact());
    }
    GuardedBuffer none(0);
    // A real buffer of size 0 gives 0 and stays untouched, unlike the null buffer below.
    EXPECT_EQ(WidenBounded(none.Data(), 0, CP_UTF8, "abc"), 0);
    EXPECT_TRUE(none.Untouched());

    // A null buffer asks for the length without the NUL: one unit for "a", one for the accented
    // letter and two for the pair make 4. Empty input and an unknown code page both give 0.
    EXPECT_EQ(WidenBounded(nullptr, 0, CP_UTF8, "a\xC3\xA9\xF0\x9F\x98\x80"), 4);
    EXPECT_EQ(WidenBounded(nullptr, 0, CP_UTF8, ""), 0);
    EXPECT_EQ(WidenBounded(nullptr, 0, 12345, "abc"), 0);
}

// A pair that does not fit whole is dropped whole: size 2 has room for one unit, and a lone pair
// becomes an empty text. Low halves without a partner are copied like other units when they fit.
TEST(CopyWideBounded, KeepsPairsWhole) {
    struct Case {
        int size;
        const wchar_t* source;
        const wchar_t* expected;
    } cases[] = {
        {10, L"abc", L"abc"},
        {4, L"abc", L"abc"},
        {3, L"abc", L"ab"},
        {1, L"abc", L""},
        {4, L"ab" PAIR, L"ab"},
        {5, L"ab" PAIR, L"ab" PAIR},
        {2, PAIR, L""},
        {3, L"\xDE00\xDE00", L"\xDE00\xDE00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " source \"" + Visible(c.source) + "\"");
        GuardedBuffer buffer(c.size);
        const int n = CopyWideBounded(buffer.Data(), c.size, c.source);
        EXPECT_EQ(Visible(buffer.Text(n)), Visible(c.expected));
        EXPECT_TRUE(buffer.GuardsIntact());
    }
    GuardedBuffer none(0);
    EXPECT_EQ(CopyWideBounded(none.Data(), 0, L"abc"), 0);
    // A negative size counts as 0.
    EXPECT_EQ(CopyWideBounded(none.Data(), -3, L"abc"), 0);
    EXPECT_TRUE(none.Untouched());
}

// Random patterns, arguments and capacities: whatever the input, nothing is
// written at or past the capacity and the result is the terminated text's
// length.
TEST(FormatString, RobustnessRun) {
    // The fixed seed gives the same sequence on each run, so a failing run number can be
    // reproduced. Adding or reordering draws changes the cases that follow.
    std::mt19937 random(20270101);
    // Braces are listed several times so that items open and close often; the rest are characters
    // that mean something inside an item.
    const wchar_t alphabet[] = {L'{', L'{', L'{', L'}', L'}', L',', L':', L'*', L'@', L'-', L'+',
                                L' ', L'0', L'1', L'2', L'5', L'9', L'a', L'd', L'x', L'X', L'u',
                                L'c', L'f', L'k', L'n', L't', L'$', L'e', L'g', L'D', L'T', L'l',
                                kHigh, kLow};
    // Includes bytes that are not valid UTF-8 and a null pointer, which the formatter has to
    // accept as well.
    const char* narrow[] = {"", "abc", "\xC3\xA9\xF0\x9F\x98\x80", "\xFF\xFE", nullptr};
    const wchar_t* wide[] = {L"", L"wide", PAIR PAIR, L"\xDE00x", nullptr};
    SYSTEMTIME times[2] = {SummerEvening(), SummerEvening()};
    // Month 99 makes the second time invalid, so failing date calls are covered too.
    times[1].wMonth = 99;
    // Gives 0 to n - 1; n must be above 0.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto randomArg = [&]() -> FormatArg {
        // Types 0 to 9 include codes without a meaning of their own. They share the default branch
        // with the integers.
        const int type = pick(10);
        switch (type) {
        case FormatArgDouble: return DoubleArg(static_cast<double>(static_cast<int32_t>(random())) / 7.0);
        case FormatArgNarrow: return NarrowArg(narrow[pick(5)]);
        case FormatArgWide: return WideArg(wide[pick(5)]);
        case FormatArgTime: return pick(3) == 0 ? TimeArg(nullptr) : TimeArg(&times[pick(2)]);
        // Pointer types must not end up here: the formatter would follow a random number as an
        // address. A new one needs its own case above.
        default: {
            // From -5 to 34, so that widths, precisions and code pages read through "*" are often
            // small or negative.
            const int64_t small = pick(40) - 5;
            const int64_t big = (static_cast<int64_t>(random()) << 32) | random();
            return {pick(2) ? small : big, type};
        }
        }
    };
    int failures = 0;
    // Stops after five failures, so that one broken rule does not flood the log with thousands of
    // messages.
    for (int run = 0; run < 4000 && failures < 5; ++run) {
        std::wstring pattern;
        const int length = pick(40);
        for (int i = 0; i < length; ++i) pattern += alphabet[pick(sizeof alphabet / sizeof *alphabet)];
        std::vector<FormatArg> args;
        // From 0 to 10 arguments, so both the literal copy without arguments and a full set of
        // slots occur.
        const int count = pick(11);
        for (int i = 0; i < count; ++i) args.push_back(randomArg());
        // A quarter of the runs use capacities 0 to 3, where the NUL and the cuts matter most; the
        // others draw from 0 to 59.
        const int capacity = pick(4) == 0 ? pick(4) : pick(60);

        GuardedBuffer buffer(capacity);
        const int result = CallFormat(buffer.Data(), capacity, pattern.c_str(), args);
        bool ok = buffer.GuardsIntact();
        // For other capacities the range test has to come first, because the result is then used
        // as an index. wcsnlen finds a NUL earlier than the result without reading past the
        // capacity.
        if (capacity == 0) ok = ok && result == 0 && buffer.Untouched();
        else ok = ok && result >= 0 && result < capacity && buffer.Data()[result] == L'\0' &&
                  static_cast<int>(wcsnlen(buffer.Data(), capacity)) == result;
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "run " << run << ": \"" << Visible(pattern) << "\" capacity "
                          << capacity << " result " << result;
        }
    }
}
