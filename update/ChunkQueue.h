// A bounded queue between one producing and one consuming thread. It passes
// slot numbers of a fixed pool that its user owns (0 .. slots-1): the
// producer takes a free slot, fills it and pushes it; the consumer pops the
// slots in the order they were pushed and gives each back when done. With
// every slot taken the producer waits, with none filled the consumer: the
// memory in flight is the pool, whatever passes through. A side that finds
// what it wants takes it under the lock alone; only a side that has to wait
// costs the system a wait and the other side a wake-up.
//
// Abort wakes both sides for good: every wait returns -1 from then on, filled
// slots not yet popped included. Either side aborts when it stops early, so
// that the other never waits for it.
#pragma once

#include <windows.h>

#include <deque>

#include "LockHelper.h"
#include "Owners.h"

class CChunkQueue {
public:
    explicit CChunkQueue(int slots);
    CChunkQueue(const CChunkQueue&) = delete;
    CChunkQueue& operator=(const CChunkQueue&) = delete;

    // False when the queue's events could not be created.
    bool IsReady() const;
    // A handle (the other side's thread) whose signal aborts the queue, so
    // that a side that ends without a word does not leave the other waiting.
    // The caller keeps it open while the queue is used.
    void AbortWhenSignalled(HANDLE watched) { m_hWatched = watched; }

    // Producer: a free slot; waits while every slot is taken.
    int AcquireFree();
    void Push(int slot);
    // Consumer: the oldest pushed slot; waits while none is filled.
    int Pop();
    void Recycle(int slot);

    void Abort();
    bool IsAborted() const;

private:
    int Take(HANDLE given, std::deque<int>* from, bool* waits);
    void Give(int slot, HANDLE given, std::deque<int>* to, bool* otherWaits);

    mutable LockHelper m_lock;
    std::deque<int> m_free;
    std::deque<int> m_filled;
    bool m_bProducerWaits = false;  // for m_free
    bool m_bConsumerWaits = false;  // for m_filled
    bool m_bAborted = false;
    AutoCloseHandle m_hFreeGiven;    // auto-reset: a slot went to m_free while the producer waited
    AutoCloseHandle m_hFilledGiven;  // auto-reset: likewise m_filled and the consumer
    AutoCloseHandle m_hAbort;        // manual-reset event
    HANDLE m_hWatched = nullptr;
};
