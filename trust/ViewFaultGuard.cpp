#include "trust/ViewFaultGuard.h"

#include <windows.h>

#include <csetjmp>
#include <cstdint>

namespace {

struct GuardFrame {
    std::jmp_buf landing;
    uintptr_t begin;
    uintptr_t end;
};

// The innermost guarded run of this thread, or null.
thread_local GuardFrame* t_frame = nullptr;

// Entered in place of the faulting instruction, on the faulting stack, once
// the exception dispatch has finished: the handler itself never jumps, so
// the dispatcher's frames are left the ordinary way.
[[noreturn]] __attribute__((noinline, force_align_arg_pointer)) void LandAfterFault() {
    std::longjmp(t_frame->landing, 1);
}

bool IsReadFault(const EXCEPTION_RECORD& record) {
    return (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
            record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
           record.NumberParameters >= 2;
}

LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD& record = *info->ExceptionRecord;
    if (!IsReadFault(record)) return EXCEPTION_CONTINUE_SEARCH;
    GuardFrame* frame = t_frame;
    const uintptr_t address = record.ExceptionInformation[1];
    if (!frame || address < frame->begin || address >= frame->end) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    info->ContextRecord->Eip = reinterpret_cast<DWORD>(&LandAfterFault);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Keeps OnFault installed, first in line, for one guarded run.
class ScopedFaultHandler {
public:
    ScopedFaultHandler() : handler_(AddVectoredExceptionHandler(1, &OnFault)) {}
    ~ScopedFaultHandler() {
        if (handler_) RemoveVectoredExceptionHandler(handler_);
    }
    ScopedFaultHandler(const ScopedFaultHandler&) = delete;
    ScopedFaultHandler& operator=(const ScopedFaultHandler&) = delete;

    bool IsInstalled() const { return handler_ != nullptr; }

private:
    void* handler_;
};

}  // namespace

bool RunWithViewFaultsCaught(const void* view, size_t size,
                             void (*examine)(void* context), void* context) {
    ScopedFaultHandler handler;
    if (!handler.IsInstalled()) return false;  // unguarded reads are not made
    GuardFrame frame;
    frame.begin = reinterpret_cast<uintptr_t>(view);
    frame.end = frame.begin + size;
    GuardFrame* const outer = t_frame;
    t_frame = &frame;
    volatile bool completed = false;
    if (setjmp(frame.landing) == 0) {
        examine(context);
        completed = true;
    }
    t_frame = outer;
    return completed;
}
