// The base interface of the suite's shared components. The slot order is
// fixed: AddRef, Release, Init, Uninit; objects of the suite's own libraries
// are called through it.
#pragma once

struct IQLMUnknown {
    virtual long AddRef() = 0;
    virtual long Release() = 0;
    // Neither argument is used by the implementations in this library.
    virtual long Init(void* unused) = 0;
    virtual long Uninit(void* unused) = 0;

protected:
    ~IQLMUnknown() = default;  // objects go away through Release()
};
