// CChunkQueue: the bounded hand-over between the extraction's reading and
// writing threads.
#include <gtest/gtest.h>
#include <windows.h>

#include "ChunkQueue.h"
#include "Owners.h"

namespace {

// ------------------------------------------------------------ order and bound

struct Transfer {
    static constexpr int kSlots = 3;
    static constexpr int kItems = 5000;
    // Three slots against 5000 items makes the producer wait for recycled slots thousands of
    // times, so both the ordering and the bound are exercised under contention.
    CChunkQueue queue{kSlots};
    int payload[kSlots] = {};
    volatile LONG outstanding = 0;  // taken by the producer, not yet given back
    LONG mostOutstanding = 0;

    static DWORD WINAPI ProducerProc(void* param) {
        Transfer& t = *static_cast<Transfer*>(param);
        for (int i = 0; i < kItems; ++i) {
            // AcquireFree blocks until a slot is free and gives a negative value only when the
            // queue is aborted; the thread then exits with 1, which the test reports through the
            // exit code.
            const int slot = t.queue.AcquireFree();
            if (slot < 0) return 1;
            // Counted before the payload is written and pushed, so the count includes the slot
            // just taken; with three slots its peak should be exactly 3.
            const LONG now = InterlockedIncrement(&t.outstanding);
            // Only this thread writes mostOutstanding, and the test reads it after joining the
            // thread, so a plain field is enough.
            if (now > t.mostOutstanding) t.mostOutstanding = now;
            t.payload[slot] = i;
            t.queue.Push(slot);
        }
        return 0;
    }
};

TEST(ChunkQueue, PassesEverySlotInOrderAndNeverMoreThanItsPool) {
    Transfer t;
    ASSERT_TRUE(t.queue.IsReady());
    AutoCloseHandle producer(CreateThread(nullptr, 0, Transfer::ProducerProc, &t, 0, nullptr));
    ASSERT_TRUE(producer);
    int outOfOrder = 0;
    for (int i = 0; i < Transfer::kItems; ++i) {
        const int slot = t.queue.Pop();
        ASSERT_GE(slot, 0);
        ASSERT_LT(slot, Transfer::kSlots);
        // The i-th pop must carry the i-th pushed value, whichever slot index it arrives in.
        if (t.payload[slot] != i) ++outOfOrder;
        // Decremented before Recycle, so the producer cannot take the recycled slot while it is
        // still counted as outstanding.
        InterlockedDecrement(&t.outstanding);
        t.queue.Recycle(slot);
    }
    WaitForSingleObject(producer.Get(), INFINITE);
    // Starts at a nonzero value so that a failed GetExitCodeThread cannot pass as a clean exit.
    DWORD exitCode = 99;
    GetExitCodeThread(producer.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(outOfOrder, 0);
    // A producer that never waited for a slot would run ahead of the consumer.
    EXPECT_LE(t.mostOutstanding, Transfer::kSlots);
    EXPECT_FALSE(t.queue.IsAborted());
}

// ------------------------------------------------------------ waking a waiting side

enum class Side { kProducerOnFullQueue, kConsumerOnEmptyQueue };
enum class Wake { kOtherSideGives, kAbort, kWatchedHandle };

struct WakeCase {
    Side side;
    Wake wake;
    bool getsASlot;
};

// Each side is woken in each of three ways; only a slot given by the other side returns a slot,
// while an abort and the watched handle both return -1.
const WakeCase kWakeCases[] = {
    {Side::kProducerOnFullQueue, Wake::kOtherSideGives, true},
    {Side::kProducerOnFullQueue, Wake::kAbort, false},
    {Side::kProducerOnFullQueue, Wake::kWatchedHandle, false},
    {Side::kConsumerOnEmptyQueue, Wake::kOtherSideGives, true},
    {Side::kConsumerOnEmptyQueue, Wake::kAbort, false},
    {Side::kConsumerOnEmptyQueue, Wake::kWatchedHandle, false},
};

struct Waiter {
    CChunkQueue* queue = nullptr;
    Side side = Side::kProducerOnFullQueue;
    AutoCloseHandle hAboutToWait{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // -2 differs from both the abort result -1 and every slot index, so an untouched value shows
    // the call never returned.
    int result = -2;

    static DWORD WINAPI Proc(void* param) {
        Waiter& w = *static_cast<Waiter*>(param);
        // Signalled just before the blocking call, so the test knows the thread is running before
        // it starts the 200 ms pause.
        SetEvent(w.hAboutToWait.Get());
        w.result = w.side == Side::kProducerOnFullQueue ? w.queue->AcquireFree() : w.queue->Pop();
        return 0;
    }
};

TEST(ChunkQueue, AWaitingSideWakesForASlotAnAbortOrTheOtherSidesEnd) {
    for (const WakeCase& c : kWakeCases) {
        SCOPED_TRACE(testing::Message() << "side " << (int)c.side << ", wake " << (int)c.wake);
        CChunkQueue queue(2);
        AutoCloseHandle otherSide(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // Signalling this handle must abort the queue just as Abort does, as the kWatchedHandle
        // cases check.
        queue.AbortWhenSignalled(otherSide.Get());
        // Full: both slots taken by the producer; empty: nothing pushed.
        const int first = queue.AcquireFree();
        // With two slots, taking both makes the next AcquireFree wait; the consumer case takes one
        // slot and pushes nothing, so Pop waits and second stays unused.
        const int second = c.side == Side::kProducerOnFullQueue ? queue.AcquireFree() : -1;
        ASSERT_GE(first, 0);

        Waiter waiter;
        waiter.queue = &queue;
        waiter.side = c.side;
        AutoCloseHandle thread(CreateThread(nullptr, 0, Waiter::Proc, &waiter, 0, nullptr));
        ASSERT_TRUE(thread);
        WaitForSingleObject(waiter.hAboutToWait.Get(), INFINITE);
        // Only a faulty queue lets the waiter through here; the pause gives
        // it the time to show that, and a correct one passes however long.
        EXPECT_EQ(WaitForSingleObject(thread.Get(), 200), (DWORD)WAIT_TIMEOUT) << "the waiter did not wait";

        switch (c.wake) {
        case Wake::kOtherSideGives:
            // Recycle(second) frees the slot the waiting AcquireFree then returns; Push(first)
            // hands the waiting Pop first.
            if (c.side == Side::kProducerOnFullQueue)
                queue.Recycle(second);
            else
                queue.Push(first);
            break;
        case Wake::kAbort:
            queue.Abort();
            break;
        case Wake::kWatchedHandle:
            SetEvent(otherSide.Get());
            break;
        }
        WaitForSingleObject(thread.Get(), INFINITE);
        if (c.getsASlot) {
            EXPECT_EQ(waiter.result, c.side == Side::kProducerOnFullQueue ? second : first);
            EXPECT_FALSE(queue.IsAborted());
        } else {
            EXPECT_EQ(waiter.result, -1);
            // Aborted for good, on both sides, slots available or not.
            EXPECT_TRUE(queue.IsAborted());
            // Once aborted, even a freshly pushed slot is not delivered: Pop and AcquireFree both
            // keep returning -1.
            queue.Push(first);
            EXPECT_EQ(queue.Pop(), -1);
            EXPECT_EQ(queue.AcquireFree(), -1);
        }
    }
}

}  // namespace
