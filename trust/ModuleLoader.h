// Loading library modules from a short, fixed list of places, so that the
// system's own library search never picks the file. While self-protection is
// on, a suite (non-system) module loads only when its embedded signature
// verifies; system modules are never verified. The caller owns the handle
// it gets and frees it with FreeLibrary.
#pragma once

#include <windows.h>

#include <string>

using ModuleLoaderFn = HMODULE (*)(const std::wstring& name, BOOL systemModule);

// Holds LoadModuleLibrary from load on; nothing changes it.
extern const ModuleLoaderFn SystemLibraryLoader;

// Asks the self-protect setting, then loads as LoadVerifiedLibrary does.
HMODULE LoadModuleLibrary(const std::wstring& name, BOOL systemModule);

// LoadModuleLibrary for a system module.
HMODULE LoadSystemLibrary(const std::wstring& name);

// Resolves the name, verifies a non-system module's embedded signature when
// asked to, and loads the path found.
HMODULE LoadVerifiedLibrary(const std::wstring& name, BOOL systemModule, BOOL verify);

// The path the module is loaded from. Out path: untouched on failure.
BOOL ResolveModulePath(std::wstring& path, const std::wstring& name, BOOL systemModule);

// The System and the Windows directory, read once per process (a failed
// read is not retried); empty when they could not be read.
std::wstring GetSystemDir();
std::wstring GetWindowsDir();
