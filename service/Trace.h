// The repair run's only diagnostics: fixed texts on the debugger output.
#pragma once

#include <windows.h>

#include <string>

inline void Trace(const wchar_t* text) { OutputDebugStringW(text); }
inline void Trace(const std::wstring& text) { OutputDebugStringW(text.c_str()); }

