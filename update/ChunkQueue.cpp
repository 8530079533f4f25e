#include "ChunkQueue.h"

CChunkQueue::CChunkQueue(int slots)
    : m_hFreeGiven(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hFilledGiven(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hAbort(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    for (int i = 0; i < slots; ++i) m_free.push_back(i);
}

bool CChunkQueue::IsReady() const { return m_hFreeGiven && m_hFilledGiven && m_hAbort; }

int CChunkQueue::AcquireFree() { return Take(m_hFreeGiven.Get(), &m_free, &m_bProducerWaits); }

void CChunkQueue::Push(int slot) { Give(slot, m_hFilledGiven.Get(), &m_filled, &m_bConsumerWaits); }

int CChunkQueue::Pop() { return Take(m_hFilledGiven.Get(), &m_filled, &m_bConsumerWaits); }

void CChunkQueue::Recycle(int slot) { Give(slot, m_hFreeGiven.Get(), &m_free, &m_bProducerWaits); }

void CChunkQueue::Abort() {
    {
        LockHelperGuard guard(&m_lock);
        m_bAborted = true;
    }
    SetEvent(m_hAbort.Get());
}

bool CChunkQueue::IsAborted() const {
    LockHelperGuard guard(&m_lock);
    return m_bAborted;
}

// A slot that is there is taken without a wait: the events are only for a
// side that has found its list empty and said so under the lock. An abort
// wins over a slot that is also available.
int CChunkQueue::Take(HANDLE given, std::deque<int>* from, bool* waits) {
    for (;;) {
        {
            LockHelperGuard guard(&m_lock);
            if (m_bAborted) return -1;
            if (!from->empty()) {
                *waits = false;
                const int slot = from->front();
                from->pop_front();
                return slot;
            }
            *waits = true;
        }
        const HANDLE handles[3] = {m_hAbort.Get(), given, m_hWatched};
        const DWORD count = m_hWatched ? 3 : 2;
        if (WaitForMultipleObjects(count, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            Abort();
            return -1;
        }
    }
}

// Wakes the other side only when it waits for this list.
void CChunkQueue::Give(int slot, HANDLE given, std::deque<int>* to, bool* otherWaits) {
    bool wake = false;
    {
        LockHelperGuard guard(&m_lock);
        to->push_back(slot);
        wake = *otherWaits;
        *otherWaits = false;
    }
    if (wake) SetEvent(given);
}
