#include "service/ServiceSeam.h"

namespace {

ServiceSeam DefaultSeam() {
    ServiceSeam seam;
    seam.getTickCount = &::GetTickCount;
    seam.getVersionEx = &::GetVersionExW;
    return seam;
}

ServiceSeam g_seam = DefaultSeam();

}  // namespace

ServiceSeam& GetServiceSeam() { return g_seam; }
void ResetServiceSeam() { g_seam = DefaultSeam(); }

