#include "ChunkQueue.h"

CChunkQueue::CChunkQueue(int slots)
    : m_hFree(CreateSemaphoreW(nullptr, slots, slots, nullptr)),
      m_hFilled(CreateSemaphoreW(nullptr, 0, slots, nullptr)),
      m_hAbort(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    for (int i = 0; i < slots; ++i) m_free.push_back(i);
}

bool CChunkQueue::IsReady() const { return m_hFree && m_hFilled && m_hAbort; }

int CChunkQueue::AcquireFree() { return Take(m_hFree.Get(), &m_free); }

void CChunkQueue::Push(int slot) { Give(slot, m_hFilled.Get(), &m_filled); }

int CChunkQueue::Pop() { return Take(m_hFilled.Get(), &m_filled); }

void CChunkQueue::Recycle(int slot) { Give(slot, m_hFree.Get(), &m_free); }

void CChunkQueue::Abort() { SetEvent(m_hAbort.Get()); }

bool CChunkQueue::IsAborted() const { return WaitForSingleObject(m_hAbort.Get(), 0) == WAIT_OBJECT_0; }

// The abort event comes first: WaitForMultipleObjects reports the lowest
// signalled handle, so an abort wins over a slot that is also available.
int CChunkQueue::Take(HANDLE available, std::deque<int>* from) {
    const HANDLE waits[3] = {m_hAbort.Get(), available, m_hWatched};
    const DWORD count = m_hWatched ? 3 : 2;
    if (WaitForMultipleObjects(count, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        Abort();
        return -1;
    }
    LockHelperGuard guard(&m_lock);
    const int slot = from->front();
    from->pop_front();
    return slot;
}

void CChunkQueue::Give(int slot, HANDLE available, std::deque<int>* to) {
    {
        LockHelperGuard guard(&m_lock);
        to->push_back(slot);
    }
    ReleaseSemaphore(available, 1, nullptr);
}
