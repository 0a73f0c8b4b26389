// Reads of a mapped view that may fault (a file that shrinks or whose storage
// fails while it is mapped) without taking the process down. GCC has no
// __try/__except for this target, so a vectored exception handler catches the
// fault and resumes the thread in a landing routine that longjmps back.
#pragma once

#include <cstddef>

// Runs examine(context) with faults on reads inside [view, view + size) of
// this thread caught. A fault ends examine at once and the call returns
// false, as it does without running examine when the handler cannot be
// installed; what examine wrote through context before it stays. Faults anywhere
// else pass on to the other handlers. examine must own nothing that needs a
// destructor: a fault skips its frame.
bool RunWithViewFaultsCaught(const void* view, size_t size,
                             void (*examine)(void* context), void* context);
