#include "trust/TrustSeam.h"

namespace {

TrustSeam DefaultSeam() {
    TrustSeam seam;
    seam.mapAndLoad = &::MapAndLoad;
    seam.unMapAndLoad = &::UnMapAndLoad;
    seam.getSystemDirectory = &::GetSystemDirectoryW;
    seam.getWindowsDirectory = &::GetWindowsDirectoryW;
    seam.getProcAddress = &::GetProcAddress;
    return seam;
}

TrustSeam g_seam = DefaultSeam();

}  // namespace

TrustSeam& GetTrustSeam() { return g_seam; }
void ResetTrustSeam() { g_seam = DefaultSeam(); }
