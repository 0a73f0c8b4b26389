#include "config/StringFormat.h"

#include <shlwapi.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace QLMStringUtils {

const FormatArg g_emptyFormatArg = {0, FormatArgNone};

FormatArg IntArg(int32_t v) { return {v, FormatArgInt32}; }
FormatArg UIntArg(uint32_t v) { return {static_cast<int64_t>(v), FormatArgUInt32}; }
FormatArg Int64Arg(int64_t v) { return {v, FormatArgInt64}; }
FormatArg UInt64Arg(uint64_t v) { return {static_cast<int64_t>(v), FormatArgUInt64}; }

FormatArg DoubleArg(double v) {
    FormatArg arg = {0, FormatArgDouble};
    std::memcpy(&arg.value, &v, sizeof v);
    return arg;
}

static int64_t PointerValue(const void* p) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

FormatArg NarrowArg(const char* s) { return {PointerValue(s), FormatArgNarrow}; }
FormatArg WideArg(const wchar_t* s) { return {PointerValue(s), FormatArgWide}; }
FormatArg TimeArg(const SYSTEMTIME* t) { return {PointerValue(t), FormatArgTime}; }

namespace {

// Every conversion writes into 256 units including the NUL.
constexpr int kItemUnits = 256;
// The widest field a printf conversion is given; the placing pads the rest.
constexpr int kMaxPrintfWidth = 255;
constexpr int kLocaleUnits = 10;

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

int32_t Low32(const FormatArg& arg) {
    return static_cast<int32_t>(static_cast<uint32_t>(arg.value));
}

template <typename T>
const T* PointerOf(const FormatArg& arg) {
    return reinterpret_cast<const T*>(static_cast<uintptr_t>(arg.value));
}

double DoubleOf(const FormatArg& arg) {
    double v;
    std::memcpy(&v, &arg.value, sizeof v);
    return v;
}

bool Is64Bit(const FormatArg& arg) {
    return arg.type == FormatArgInt64 || arg.type == FormatArgUInt64;
}

// The value as a signed 64-bit number, a 32-bit one widened by its own
// signedness.
int64_t Widened(const FormatArg& arg) {
    if (arg.type == FormatArgInt32) return Low32(arg);
    if (arg.type == FormatArgUInt32) return static_cast<uint32_t>(arg.value);
    return arg.value;
}

bool IsSpace(wchar_t c) {
    if (c < 0x80) return c == L' ' || (c >= L'\t' && c <= L'\r');
    return iswspace(c) != 0;
}

// Decimal integer in the manner of wcstol with base 10: white space, one
// sign, digits, saturating at the 32-bit range; no digits read 0 and
// consume nothing. (The runtime's wcstol is several times slower.)
long ReadLong(const wchar_t* text, const wchar_t** end) {
    const wchar_t* p = text;
    while (IsSpace(*p)) ++p;
    const bool negative = *p == L'-';
    if (*p == L'-' || *p == L'+') ++p;
    if (*p < L'0' || *p > L'9') {
        *end = text;
        return 0;
    }
    const int64_t limit = negative ? -static_cast<int64_t>(LONG_MIN) : LONG_MAX;
    int64_t magnitude = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        magnitude = magnitude * 10 + (*p - L'0');
        if (magnitude > limit) magnitude = limit;
    }
    *end = p;
    return static_cast<long>(negative ? -magnitude : magnitude);
}

long ReadLong(wchar_t* text, wchar_t** end) {
    const wchar_t* constEnd;
    const long value = ReadLong(static_cast<const wchar_t*>(text), &constEnd);
    *end = text + (constEnd - text);
    return value;
}

long ReadLong(const wchar_t* text) {
    const wchar_t* end;
    return ReadLong(text, &end);
}

// Low 32 bits of slot k's value; a k outside the slots reads 0.
int32_t SlotValue(const FormatArg* const slots[kFormatSlots], long k) {
    return (k >= 0 && k < kFormatSlots) ? Low32(*slots[k]) : 0;
}

// Working storage of one call: fixed in size, never allocated.
struct Scratch {
    wchar_t itemText[kItemUnits];
    wchar_t valueText[kItemUnits];
    wchar_t converted[kItemUnits];
};

// What an item puts into the text: a wide text, a narrow string with its
// code page, or nothing (both null: an empty item).
struct ItemText {
    const wchar_t* wide = nullptr;
    const char* narrow = nullptr;
    UINT codePage = CP_ACP;
};

struct ParsedItem {
    long argNumber = 0;
    int width = 0;
    const wchar_t* format = nullptr;  // null: no format part
};

// The output buffer and the write position, which stays below capacity.
struct Output {
    wchar_t* buffer;
    int capacity;
    int pos;
};

// "{n[,w|,*k][:format[@ignored]]}": parsed in place on the item's own copy.
ParsedItem ParseItem(wchar_t* text, const FormatArg* const slots[kFormatSlots]) {
    ParsedItem item;
    wchar_t* p = text;
    item.argNumber = ReadLong(p, &p);
    if (*p == L',') {
        if (p[1] == L'*') {
            item.width = SlotValue(slots, ReadLong(p + 2, &p));
        } else {
            item.width = ReadLong(p + 1, &p);
        }
    }
    if (*p == L':') {
        item.format = p + 1;
        if (wchar_t* at = std::wcschr(p + 1, L'@')) *at = L'\0';
    }
    return item;
}

// Takes the field width a printf conversion gets off the item's width.
int TakeFieldWidth(int* width) {
    if (*width <= 0) return 0;
    int field = *width < kMaxPrintfWidth ? *width : kMaxPrintfWidth;
    *width -= field;
    return field;
}

// Runs a national-language call that writes `text`; the empty text when it
// fails. A text too long for its buffer fails too: Windows returns 0 then,
// Wine returns the length of the cut text with ERROR_INSUFFICIENT_BUFFER.
template <typename Call>
const wchar_t* PlatformText(wchar_t* text, Call call) {
    SetLastError(ERROR_SUCCESS);
    const int written = call();
    if (written == 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER) text[0] = L'\0';
    return text;
}

const wchar_t* PrintInteger(const FormatArg& arg, const wchar_t* format, int* width,
                            Scratch& s) {
    wchar_t templ[20];
    int n = 0;
    const wchar_t letter = format[0];
    const wchar_t* next = format + 1;
    templ[n++] = L'%';
    if (letter == L'd' && *next == L'+') {
        templ[n++] = L'+';
        ++next;
    }
    const int field = TakeFieldWidth(width);
    if (field > 0) {
        if (*next == L'0') templ[n++] = L'0';
        templ[n++] = L'*';
    }
    if (Is64Bit(arg)) {
        templ[n++] = L'I';
        templ[n++] = L'6';
        templ[n++] = L'4';
    }
    templ[n++] = letter;
    templ[n] = L'\0';

    if (Is64Bit(arg)) {
        if (field > 0) PrintfWideBounded(s.converted, kItemUnits, templ, field, arg.value);
        else PrintfWideBounded(s.converted, kItemUnits, templ, arg.value);
    } else {
        const uint32_t v = static_cast<uint32_t>(arg.value);
        if (field > 0) PrintfWideBounded(s.converted, kItemUnits, templ, field, v);
        else PrintfWideBounded(s.converted, kItemUnits, templ, v);
    }
    return s.converted;
}

// The value in plain decimal, then grouped by the locale without decimals.
const wchar_t* LocaleInteger(const FormatArg& arg, Scratch& s) {
    static const wchar_t* const kPlain[] = {L"%d", L"%u", L"%I64d", L"%I64u"};
    const wchar_t* plain = kPlain[arg.type - FormatArgInt32];
    if (Is64Bit(arg)) PrintfWideBounded(s.valueText, kItemUnits, plain, arg.value);
    else PrintfWideBounded(s.valueText, kItemUnits, plain, static_cast<uint32_t>(arg.value));

    NUMBERFMTW record;
    wchar_t decimalSep[kLocaleUnits];
    wchar_t thousandSep[kLocaleUnits];
    FillNumberFormatFromLocale(&record, 0, decimalSep, thousandSep);
    return PlatformText(s.converted, [&] {
        return GetNumberFormatW(LOCALE_USER_DEFAULT, 0, s.valueText, &record, s.converted,
                                kItemUnits);
    });
}

// Types 1 to 4; null for an empty item.
const wchar_t* ConvertInteger(const FormatArg& arg, const wchar_t* format, int* width,
                              Scratch& s) {
    if (!format) format = (arg.type == FormatArgInt32 || arg.type == FormatArgInt64) ? L"d" : L"u";
    switch (format[0]) {
    case L'd':
    case L'u':
    case L'x':
    case L'X':
        return PrintInteger(arg, format, width, s);
    case L'c':
        s.converted[0] = static_cast<wchar_t>(arg.value & 0xFFFF);
        s.converted[1] = L'\0';
        return s.converted;
    case L'f':
        return StrFormatByteSizeW(Widened(arg), s.converted, kItemUnits) ? s.converted : nullptr;
    case L'k':
        return StrFormatKBSizeW(Widened(arg), s.converted, kItemUnits) ? s.converted : nullptr;
    case L'n':
        return LocaleInteger(arg, s);
    case L't': {
        const wchar_t digits = format[1];
        const int significant = (digits >= L'1' && digits <= L'6') ? digits - L'0' : 6;
        return PlatformText(s.converted, [&] {
            return StrFromTimeIntervalW(s.converted, kItemUnits, static_cast<DWORD>(arg.value),
                                        significant);
        });
    }
    default:
        return nullptr;
    }
}

// Precision after a double's letter: "*k" (slot k's value) or digits; -1 for
// none, and a negative precision counts as none.
int ReadPrecision(const wchar_t* afterLetter, const FormatArg* const slots[kFormatSlots]) {
    long precision = -1;
    if (*afterLetter == L'*') {
        precision = SlotValue(slots, ReadLong(afterLetter + 1));
    } else if (*afterLetter >= L'0' && *afterLetter <= L'9') {
        precision = ReadLong(afterLetter);
    }
    return precision < 0 ? -1 : static_cast<int>(precision);
}

const wchar_t* PrintDouble(double v, wchar_t letter, int precision, int* width, Scratch& s) {
    wchar_t templ[20];
    int n = 0;
    const int field = TakeFieldWidth(width);
    templ[n++] = L'%';
    if (field > 0) templ[n++] = L'*';
    if (precision >= 0) {
        templ[n++] = L'.';
        templ[n++] = L'*';
    }
    templ[n++] = letter;
    templ[n] = L'\0';

    if (field > 0 && precision >= 0) PrintfWideBounded(s.converted, kItemUnits, templ, field, precision, v);
    else if (field > 0) PrintfWideBounded(s.converted, kItemUnits, templ, field, v);
    else if (precision >= 0) PrintfWideBounded(s.converted, kItemUnits, templ, precision, v);
    else PrintfWideBounded(s.converted, kItemUnits, templ, v);
    return s.converted;
}

// "n": the locale's own number format without a precision, else the
// locale's conventions with that many decimals.
const wchar_t* LocaleDouble(double v, int precision, Scratch& s) {
    PrintfWideBounded(s.valueText, kItemUnits, L"%f", v);
    NUMBERFMTW record;
    wchar_t decimalSep[kLocaleUnits];
    wchar_t thousandSep[kLocaleUnits];
    if (precision >= 0) {
        FillNumberFormatFromLocale(&record, static_cast<UINT>(precision), decimalSep, thousandSep);
    }
    return PlatformText(s.converted, [&] {
        return GetNumberFormatW(LOCALE_USER_DEFAULT, 0, s.valueText,
                                precision >= 0 ? &record : nullptr, s.converted, kItemUnits);
    });
}

// Type 5; null for an empty item.
const wchar_t* ConvertDouble(const FormatArg& arg, const wchar_t* format, int* width,
                             const FormatArg* const slots[kFormatSlots], Scratch& s) {
    if (!format) format = L"f";
    const wchar_t letter = format[0];
    if (letter == L'\0') return nullptr;
    const int precision = ReadPrecision(format + 1, slots);
    const double v = DoubleOf(arg);
    switch (letter) {
    case L'e':
    case L'E':
    case L'f':
    case L'g':
    case L'G':
        return PrintDouble(v, letter, precision, width, s);
    case L'$':
        PrintfWideBounded(s.valueText, kItemUnits, L"%f", v);
        return PlatformText(s.converted, [&] {
            return GetCurrencyFormatW(LOCALE_USER_DEFAULT, 0, s.valueText, nullptr, s.converted,
                                      kItemUnits);
        });
    case L'n':
        return LocaleDouble(v, precision, s);
    default:
        return nullptr;
    }
}

// Type 6: the string stays narrow until it is placed.
ItemText NarrowItem(const FormatArg& arg, const wchar_t* format,
                    const FormatArg* const slots[kFormatSlots]) {
    ItemText item;
    item.narrow = PointerOf<char>(arg);
    if (format && format[0] == L'*') {
        item.codePage = static_cast<UINT>(SlotValue(slots, ReadLong(format + 1)));
    } else if (format) {
        item.codePage = static_cast<UINT>(ReadLong(format));
    }
    return item;
}

// "l": the record as UTC under the current time zone; "f": through file
// times, shifted by the current offset of local time.
bool ToLocalTime(wchar_t how, const SYSTEMTIME& utc, SYSTEMTIME* local) {
    if (how == L'l') return SystemTimeToTzSpecificLocalTime(nullptr, &utc, local) != FALSE;
    FILETIME fileTime;
    FILETIME localFileTime;
    return SystemTimeToFileTime(&utc, &fileTime) &&
           FileTimeToLocalFileTime(&fileTime, &localFileTime) &&
           FileTimeToSystemTime(&localFileTime, local);
}

// Type 8; null for an empty item. A null record is the current local date or
// time, but has nothing to convert under "l" or "f".
const wchar_t* ConvertTime(const FormatArg& arg, const wchar_t* format, Scratch& s) {
    if (!format) format = L"d";
    const wchar_t letter = format[0];
    if (letter != L'D' && letter != L'd' && letter != L'T' && letter != L't') return nullptr;

    const SYSTEMTIME* record = PointerOf<SYSTEMTIME>(arg);
    const wchar_t* rest = format + 1;
    SYSTEMTIME local;
    if (*rest == L'l' || *rest == L'f') {
        if (!record || !ToLocalTime(*rest, *record, &local)) return nullptr;
        record = &local;
        ++rest;
    }
    const wchar_t* picture = *rest ? rest : nullptr;

    const bool isDate = letter == L'D' || letter == L'd';
    return PlatformText(s.converted, [&] {
        if (isDate) {
            const DWORD flags = picture ? 0 : (letter == L'D' ? DATE_LONGDATE : DATE_SHORTDATE);
            return GetDateFormatW(LOCALE_USER_DEFAULT, flags, record, picture, s.converted,
                                  kItemUnits);
        }
        const DWORD flags = (picture || letter == L'T') ? 0 : TIME_NOSECONDS;
        return GetTimeFormatW(LOCALE_USER_DEFAULT, flags, record, picture, s.converted, kItemUnits);
    });
}

ItemText ConvertArgument(const FormatArg& arg, const wchar_t* format, int* width,
                         const FormatArg* const slots[kFormatSlots], Scratch& s) {
    ItemText item;
    switch (arg.type) {
    case FormatArgInt32:
    case FormatArgUInt32:
    case FormatArgInt64:
    case FormatArgUInt64:
        item.wide = ConvertInteger(arg, format, width, s);
        break;
    case FormatArgDouble:
        item.wide = ConvertDouble(arg, format, width, slots, s);
        break;
    case FormatArgNarrow:
        return NarrowItem(arg, format, slots);
    case FormatArgWide:
        item.wide = PointerOf<wchar_t>(arg);
        break;
    case FormatArgTime:
        item.wide = ConvertTime(arg, format, s);
        break;
    default:
        break;
    }
    return item;
}

int ItemLength(const ItemText& item) {
    if (item.wide) return static_cast<int>(std::wcslen(item.wide));
    if (item.narrow) return WidenBounded(nullptr, 0, item.codePage, item.narrow);
    return 0;
}

// Spaces up to `target`, never past the unit kept for the NUL.
void PadTo(Output& out, int64_t target) {
    const int64_t limit = out.capacity - 1;
    if (target > limit) target = limit;
    while (out.pos < target) out.buffer[out.pos++] = L' ';
}

// Writes the item's text in a field of `width` units (negative: left
// aligned). False when the text had to be cut: formatting ends there.
bool PlaceItem(Output& out, const ItemText& item, int width) {
    const int length = ItemLength(item);
    const int start = out.pos;
    if (width > length) PadTo(out, static_cast<int64_t>(out.pos) + width - length);
    if (length > 0) {
        wchar_t* at = out.buffer + out.pos;
        if (length < out.capacity - out.pos) {
            if (item.wide) {
                std::wmemcpy(at, item.wide, length);
                out.pos += length;
            } else {
                out.pos += WidenBounded(at, length + 1, item.codePage, item.narrow);
            }
        } else {
            const int room = out.capacity - out.pos;
            out.pos += item.wide ? CopyWideBounded(at, room, item.wide)
                                 : WidenBounded(at, room, item.codePage, item.narrow);
            return false;
        }
    }
    if (width < 0) PadTo(out, static_cast<int64_t>(start) - static_cast<int64_t>(width));
    return true;
}

// From the unit after an item's "{": false when formatting ends (no "}",
// or 256 or more units before it, or a cut). `next` is set past the "}".
bool FormatItem(Output& out, const wchar_t* text, const FormatArg* const slots[kFormatSlots],
                Scratch& s, const wchar_t** next) {
    int length = 0;
    while (text[length] != L'}' && text[length] != L'\0' && length < kItemUnits) ++length;
    if (text[length] != L'}' || length >= kItemUnits) return false;
    std::wmemcpy(s.itemText, text, length);
    s.itemText[length] = L'\0';
    *next = text + length + 1;

    const ParsedItem parsed = ParseItem(s.itemText, slots);
    int width = parsed.width;
    ItemText item;
    if (parsed.argNumber >= 0 && parsed.argNumber < kFormatSlots) {
        item = ConvertArgument(*slots[parsed.argNumber], parsed.format, &width, slots, s);
    }
    return PlaceItem(out, item, width);
}

// No arguments: the pattern as it stands, cut before a split surrogate pair.
int CopyLiteral(wchar_t* buffer, int capacity, const wchar_t* pattern) {
    const int length = static_cast<int>(wcsnlen(pattern, capacity));
    int keep = length;
    if (length >= capacity) {
        keep = capacity - 1;
        if (keep > 0 && IsLowSurrogate(pattern[keep])) --keep;
    }
    std::wmemcpy(buffer, pattern, keep);
    buffer[keep] = L'\0';
    return keep;
}

int Finish(Output& out) {
    out.buffer[out.pos] = L'\0';
    return out.pos;
}

}  // namespace

int FormatStringCore(wchar_t* buffer, int capacity, const wchar_t* pattern, int argCount,
                     const FormatArg* const slots[kFormatSlots]) {
    if (capacity <= 0) return 0;
    if (argCount == 0) return CopyLiteral(buffer, capacity, pattern);

    Scratch s;
    Output out = {buffer, capacity, 0};
    const wchar_t* p = pattern;
    while (*p != L'\0') {
        if (p[0] == L'{' && p[1] != L'{') {
            if (!FormatItem(out, p + 1, slots, s, &p)) break;
            continue;
        }
        if (p[0] == L'}' && p[1] != L'}') {
            ++p;
            continue;
        }
        if (p[0] == L'{' || p[0] == L'}') ++p;  // the second of "{{" or "}}" is the text

        if (IsHighSurrogate(p[0])) {
            // A pair is written whole; a high surrogate that ends the pattern is dropped.
            if (p[1] == L'\0' || out.pos > capacity - 3) break;
            buffer[out.pos++] = p[0];
            buffer[out.pos++] = p[1];
            p += 2;
        } else {
            if (out.pos > capacity - 2) break;
            buffer[out.pos++] = *p++;
        }
    }
    return Finish(out);
}

int FormatStringW(wchar_t* buffer, int capacity, const wchar_t* pattern, const FormatArg& a0,
                  const FormatArg& a1, const FormatArg& a2, const FormatArg& a3,
                  const FormatArg& a4, const FormatArg& a5, const FormatArg& a6,
                  const FormatArg& a7, const FormatArg& a8, const FormatArg& a9) {
    if (capacity <= 0) return 0;
    if (capacity == 1) {
        buffer[0] = L'\0';
        return 0;
    }
    const FormatArg* const slots[kFormatSlots] = {&a0, &a1, &a2, &a3, &a4,
                                                  &a5, &a6, &a7, &a8, &a9};
    int count = 0;
    while (count < kFormatSlots && slots[count]->type != FormatArgNone) ++count;
    return FormatStringCore(buffer, capacity, pattern, count, slots);
}

int PrintfWideBounded(wchar_t* buffer, int size, const wchar_t* templ, ...) {
    if (size < 1) return 0;
    va_list values;
    va_start(values, templ);
    // msvcrt's own: a cut gives a negative result and leaves no NUL.
    int written = _vsnwprintf(buffer, static_cast<size_t>(size - 1), templ, values);
    va_end(values);
    if (written < 0 || written > size - 1) written = size - 1;
    buffer[written] = L'\0';
    return written;
}

int WidenBounded(wchar_t* dest, int size, UINT codePage, const char* source) {
    const int bytes = static_cast<int>(std::strlen(source));
    if (!dest) return MultiByteToWideChar(codePage, 0, source, bytes, nullptr, 0);
    if (size <= 0) return 0;
    if (size == 1) {
        dest[0] = L'\0';
        return 0;
    }
    dest[size - 2] = L'\0';
    const int written = MultiByteToWideChar(codePage, 0, source, bytes, dest, size - 1);
    int kept;
    if (written > 0) {
        kept = written;
    } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        kept = dest[size - 2] == L'\0' ? size - 2 : size - 1;
    } else {
        kept = 0;
    }
    // A conversion that ran out of room may stop between the halves of a
    // pair (Wine even reports that as success).
    if (kept > 0 && IsHighSurrogate(dest[kept - 1])) --kept;
    dest[kept] = L'\0';
    return kept;
}

int CopyWideBounded(wchar_t* dest, int size, const wchar_t* source) {
    if (size <= 0) return 0;
    int n = static_cast<int>(wcsnlen(source, size - 1));
    if (n > 0 && IsLowSurrogate(source[n])) --n;
    std::wmemcpy(dest, source, n);
    dest[n] = L'\0';
    return n;
}

namespace {

// A locale value of at most 10 units; "" when it cannot be read.
void ReadLocale(LCTYPE type, wchar_t* text) {
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, text, kLocaleUnits) == 0) text[0] = L'\0';
}

UINT ReadLocaleNumber(LCTYPE type) {
    wchar_t text[kLocaleUnits];
    ReadLocale(type, text);
    return static_cast<UINT>(ReadLong(text));
}

// "3;0" gives 3, "3;2;0" gives 32: the digits 1 to 9 in order.
UINT ReadLocaleGrouping() {
    wchar_t text[kLocaleUnits];
    ReadLocale(LOCALE_SGROUPING, text);
    UINT grouping = 0;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p >= L'1' && *p <= L'9') grouping = grouping * 10 + (*p - L'0');
    }
    return grouping;
}

}  // namespace

void FillNumberFormatFromLocale(NUMBERFMTW* format, UINT decimals, wchar_t* decimalSep,
                                wchar_t* thousandSep) {
    format->NumDigits = decimals;
    format->LeadingZero = ReadLocaleNumber(LOCALE_ILZERO);
    format->Grouping = ReadLocaleGrouping();
    ReadLocale(LOCALE_SDECIMAL, decimalSep);
    format->lpDecimalSep = decimalSep;
    ReadLocale(LOCALE_STHOUSAND, thousandSep);
    format->lpThousandSep = thousandSep;
    format->NegativeOrder = ReadLocaleNumber(LOCALE_INEGNUMBER);
}

}  // namespace QLMStringUtils
