// Platform calls of the trust code that tests must be able to steer: the
// image mapping of the certificate-table check, the directory reads of the
// module loader and the signature verifier, and the verifier's binding of the
// trust services' functions. Each entry defaults to the real call; tests swap
// an entry and restore the defaults in teardown.
#pragma once

#include <windows.h>
#include <imagehlp.h>

struct TrustSeam {
    BOOL (WINAPI* mapAndLoad)(PCSTR imageName, PCSTR dllPath, PLOADED_IMAGE image,
                              BOOL dotDll, BOOL readOnly);
    BOOL (WINAPI* unMapAndLoad)(PLOADED_IMAGE image);
    UINT (WINAPI* getSystemDirectory)(LPWSTR buffer, UINT size);
    UINT (WINAPI* getWindowsDirectory)(LPWSTR buffer, UINT size);
    FARPROC (WINAPI* getProcAddress)(HMODULE module, LPCSTR name);
};

TrustSeam& GetTrustSeam();
void ResetTrustSeam();
