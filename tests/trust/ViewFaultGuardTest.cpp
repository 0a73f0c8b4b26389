#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "trust/ViewFaultGuard.h"

namespace {

constexpr size_t kPage = 0x1000;

// Two committed pages, the second made inaccessible.
class FaultingBlock {
public:
    FaultingBlock()
        : base_(static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT, PAGE_READWRITE))) {
        DWORD old = 0;
        base_[0] = 0x5A;
        VirtualProtect(base_ + kPage, kPage, PAGE_NOACCESS, &old);
    }
    ~FaultingBlock() { VirtualFree(base_, 0, MEM_RELEASE); }
    BYTE* Base() const { return base_; }

private:
    BYTE* base_;
};

struct Reads {
    const volatile BYTE* first;
    const volatile BYTE* second;
    int progress;
    BYTE value;
};

void ReadBoth(void* context) {
    Reads& reads = *static_cast<Reads*>(context);
    reads.value = *reads.first;
    reads.progress = 1;
    reads.value = *reads.second;
    reads.progress = 2;
}

TEST(ViewFaultGuardTest, FaultEndsTheRunAndKeepsWhatWasWritten) {
    FaultingBlock block;
    Reads reads = {block.Base(), block.Base() + kPage + 8, 0, 0};
    EXPECT_FALSE(RunWithViewFaultsCaught(block.Base(), 2 * kPage, &ReadBoth, &reads));
    EXPECT_EQ(reads.progress, 1);
    EXPECT_EQ(reads.value, 0x5A);

    reads = {block.Base(), block.Base() + 1, 0, 0};
    EXPECT_TRUE(RunWithViewFaultsCaught(block.Base(), 2 * kPage, &ReadBoth, &reads))
        << "the same thread after a caught fault";
    EXPECT_EQ(reads.progress, 2);
}

// The guard belongs to the thread that runs it and to its range: a fault of
// another guarded run on another thread is that run's alone.
TEST(ViewFaultGuardTest, EachThreadCatchesItsOwnFaults) {
    FaultingBlock block;
    int wrong[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i) {
        threads[i] = std::thread([&, i] {
            for (int round = 0; round < 50; ++round) {
                const bool faulting = (i + round) % 2 == 0;
                Reads reads = {block.Base(), block.Base() + (faulting ? kPage : 2), 0, 0};
                const bool completed =
                    RunWithViewFaultsCaught(block.Base(), 2 * kPage, &ReadBoth, &reads);
                if (completed == faulting || reads.progress != (faulting ? 1 : 2)) ++wrong[i];
            }
        });
    }
    for (int i = 0; i < 4; ++i) {
        threads[i].join();
        EXPECT_EQ(wrong[i], 0) << "thread " << i;
    }
}

}  // namespace
