// The self-protect flag, for the module loader: while it is on, a module of
// the suite is loaded only when its embedded signature verifies.
//
// It is the "SelfProtect" setting of configuration id 8001 in the default
// store directory, read once per process: the first call builds the
// process's one system-settings model (reading the store under the store
// mutex; safe when several threads make the first call together), and every
// later call answers from it without touching the store or taking a lock.
// A value changed in the store afterwards shows only in a new process. No
// store file, no value, or a value longer than four bytes: FALSE.
#pragma once

#include <windows.h>

// TRUE when the stored "SelfProtect" value is non-zero.
BOOL IsSelfProtectEnabled();
