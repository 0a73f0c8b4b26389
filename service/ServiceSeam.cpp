#include "service/ServiceSeam.h"

#include <tlhelp32.h>
#include <wtsapi32.h>

namespace {

constexpr DWORD kShellSearchPauseMs = 1000;

void PauseBetweenShellSearches() { Sleep(kShellSearchPauseMs); }

ServiceSeam DefaultSeam() {
    ServiceSeam seam;
    seam.getTickCount = &::GetTickCount;
    seam.getVersionEx = &::GetVersionExW;
    seam.wtsQueryUserToken = &::WTSQueryUserToken;
    seam.createToolhelp32Snapshot = &::CreateToolhelp32Snapshot;
    seam.openExplorerProcess = &::OpenProcess;
    seam.openProcessToken = &::OpenProcessToken;
    seam.getTokenInformation = &::GetTokenInformation;
    seam.createProcessAsUser = &::CreateProcessAsUserW;
    seam.pauseBetweenShellSearches = &PauseBetweenShellSearches;
    return seam;
}

ServiceSeam g_seam = DefaultSeam();

}  // namespace

ServiceSeam& GetServiceSeam() { return g_seam; }
void ResetServiceSeam() { g_seam = DefaultSeam(); }
