#include "trust/LoadedImage.h"

#include "trust/TrustSeam.h"

ScopedLoadedImage::ScopedLoadedImage() { ZeroMemory(&image_, sizeof(image_)); }

ScopedLoadedImage::~ScopedLoadedImage() { Reset(); }

bool ScopedLoadedImage::MapReadOnly(const char* ansiPath) {
    Reset();
    mapped_ = GetTrustSeam().mapAndLoad(ansiPath, nullptr, &image_, FALSE, TRUE) != FALSE;
    if (!mapped_) ZeroMemory(&image_, sizeof(image_));
    return mapped_;
}

void ScopedLoadedImage::Reset() {
    if (!mapped_) return;
    DWORD error = GetLastError();
    GetTrustSeam().unMapAndLoad(&image_);
    SetLastError(error);
    ZeroMemory(&image_, sizeof(image_));
    mapped_ = false;
}
