// Owner of a file mapped through the image-mapping service (MapAndLoad);
// UnMapAndLoad when it goes away, keeping GetLastError. Neither copyable nor
// movable: the service may link the record it filled, so it stays in place.
#pragma once

#include <windows.h>
#include <imagehlp.h>

class ScopedLoadedImage {
public:
    ScopedLoadedImage();
    ~ScopedLoadedImage();
    ScopedLoadedImage(const ScopedLoadedImage&) = delete;
    ScopedLoadedImage& operator=(const ScopedLoadedImage&) = delete;

    // Maps the file read-only (no DLL search path, no ".dll" default) into a
    // zeroed record, unmapping what was held first. Record: always assigned,
    // all zero when the file cannot be mapped.
    bool MapReadOnly(const char* ansiPath);

    bool IsMapped() const { return mapped_; }
    const LOADED_IMAGE& Get() const { return image_; }

    void Reset();

private:
    LOADED_IMAGE image_;
    bool mapped_ = false;
};
