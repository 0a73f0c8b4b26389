// OutputDebugString raises DBG_PRINTEXCEPTION_C with the line in the ANSI
// code page; a vectored handler that reads it and continues execution sees
// every line of its own process, and keeps it from any other listener.
#pragma once

#include <windows.h>

#include <string>

namespace wexo {

// The line carried by a debug-output exception, without its NUL; false for
// any other exception.
inline bool ReadDebugOutput(const EXCEPTION_RECORD* record, std::string* line) {
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
        return false;
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
    if (length > 0 && text[length - 1] == '\0') --length;
    line->assign(text, length);
    return true;
}

}  // namespace wexo
