// Platform calls of the trust code that tests must be able to steer: the
// image mapping of the certificate-table check and the binding of the trust
// services' functions by the signature verifier. Each entry defaults to the
// real call; tests swap an entry and restore the defaults in teardown.
#pragma once

#include <windows.h>
#include <imagehlp.h>

struct TrustSeam {
    BOOL (WINAPI* mapAndLoad)(PCSTR imageName, PCSTR dllPath, PLOADED_IMAGE image,
                              BOOL dotDll, BOOL readOnly);
    BOOL (WINAPI* unMapAndLoad)(PLOADED_IMAGE image);
    FARPROC (WINAPI* getProcAddress)(HMODULE module, LPCSTR name);
};

TrustSeam& GetTrustSeam();
void ResetTrustSeam();
