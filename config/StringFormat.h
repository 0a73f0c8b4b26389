// Bounded composite formatter: writes a UTF-16 text into a caller's buffer of
// fixed capacity from a pattern whose numbered items in braces are replaced
// by up to ten typed arguments ("{0,-8:x}", "{1:n}", "{2:Dl}"...).
//
// It never allocates and never writes at or past the capacity. A conversion
// that fails gives an empty item; a text that does not fit is cut without
// splitting a surrogate pair, and formatting stops there. With a capacity of
// at least 1 the buffer always ends up terminated.
#pragma once

#include <windows.h>

#include <cstdint>

namespace QLMStringUtils {

// Type codes of FormatArg. Any other code behaves like FormatArgNone.
enum FormatArgType : int32_t {
    FormatArgNone = 0,
    FormatArgInt32 = 1,    // low 32 bits of value, signed
    FormatArgUInt32 = 2,   // low 32 bits of value, unsigned
    FormatArgInt64 = 3,
    FormatArgUInt64 = 4,
    FormatArgDouble = 5,   // the bits of an IEEE double
    FormatArgNarrow = 6,   // const char*, NUL-terminated, or null
    FormatArgWide = 7,     // const wchar_t*, NUL-terminated, or null
    FormatArgTime = 8,     // const SYSTEMTIME*, or null
};

// One argument, by reference, never owned by the formatter. Numbers are held
// in `value` itself, strings and records as a pointer in its low bits.
struct FormatArg {
    int64_t value;
    int32_t type;
};

// Every bit zero: stands in each argument slot the caller does not use.
extern const FormatArg g_emptyFormatArg;

FormatArg IntArg(int32_t v);
FormatArg UIntArg(uint32_t v);
FormatArg Int64Arg(int64_t v);
FormatArg UInt64Arg(uint64_t v);
FormatArg DoubleArg(double v);
FormatArg NarrowArg(const char* s);
FormatArg WideArg(const wchar_t* s);
FormatArg TimeArg(const SYSTEMTIME* t);

constexpr int kFormatSlots = 10;

// The entry point. Returns the units written, not counting the NUL. Capacity
// 0 (or below) writes nothing; capacity 1 writes just the NUL. With no
// arguments (slot 0 of type 0) the pattern is copied literally.
int FormatStringW(wchar_t* buffer, int capacity, const wchar_t* pattern,
                  const FormatArg& a0 = g_emptyFormatArg, const FormatArg& a1 = g_emptyFormatArg,
                  const FormatArg& a2 = g_emptyFormatArg, const FormatArg& a3 = g_emptyFormatArg,
                  const FormatArg& a4 = g_emptyFormatArg, const FormatArg& a5 = g_emptyFormatArg,
                  const FormatArg& a6 = g_emptyFormatArg, const FormatArg& a7 = g_emptyFormatArg,
                  const FormatArg& a8 = g_emptyFormatArg, const FormatArg& a9 = g_emptyFormatArg);

// FormatStringW with the argument count already known (leading slots of a
// type other than 0); every one of the ten slots must point to a record.
int FormatStringCore(wchar_t* buffer, int capacity, const wchar_t* pattern, int argCount,
                     const FormatArg* const slots[kFormatSlots]);

// The C runtime's bounded wide printf into `size` units; a cut output counts
// as size - 1 units. Always terminated when size >= 1; size < 1 writes
// nothing. Returns the units written, not counting the NUL.
int PrintfWideBounded(wchar_t* buffer, int size, const wchar_t* templ, ...);

// Converts the whole narrow `source` from `codePage`. Without a destination:
// the units the conversion needs (0 when it fails or the source is empty).
// Otherwise writes at most size - 1 units and a NUL (size 0: nothing) and
// returns the units kept; a text cut for lack of room keeps what fitted, less
// a high surrogate left without its low half; any other failure gives "".
int WidenBounded(wchar_t* dest, int size, UINT codePage, const char* source);

// Copies at most size - 1 units of `source` and a NUL, never keeping the high
// half of a surrogate pair without its low half. Size 0 or below writes
// nothing. Returns the units copied.
int CopyWideBounded(wchar_t* dest, int size, const wchar_t* source);

// Fills a number-format record from the user's default locale with the
// given decimals. The record and both 10-unit texts are always assigned
// (a locale value that cannot be read gives 0 or "").
void FillNumberFormatFromLocale(NUMBERFMTW* format, UINT decimals, wchar_t* decimalSep,
                                wchar_t* thousandSep);

}  // namespace QLMStringUtils
