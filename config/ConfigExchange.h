// The text conversion of the configuration service exchange: keys arrive as
// narrow bytes in the system's ANSI code page and become the wide names of
// the values they carry.
#pragma once

#include <string>

namespace QLMConfig {

// The bytes up to the first NUL, converted; "" for an empty text.
std::wstring AnsiStringToWide(const std::string& text);
// A NUL-terminated narrow string converted through a buffer of one wide unit
// per byte plus the terminator; "" for null or when the conversion fails.
std::wstring AnsiToWide(const char* text);

}  // namespace QLMConfig
