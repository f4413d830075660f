/*
 * Maps the engine's lock and event types onto the standard mutex and condition variable. KXEvent
 * keeps its signalled and closed flags under its own mutex. Set and Close change a flag while
 * holding the lock, then notify after releasing it.
 */
#include "kx_sync.h"

KXCriticalSection::KXCriticalSection(u32 /*spinCount: no spinning phase here*/) {}

KXCriticalSection::KXCriticalSection(const KXCriticalSection&) {}

void KXCriticalSection::Lock() { m_Mutex.lock(); }

bool KXCriticalSection::TryLock() { return m_Mutex.try_lock(); }

void KXCriticalSection::Unlock() { m_Mutex.unlock(); }

KXEvent::KXEvent(bool manualReset) : m_ManualReset(manualReset ? 1 : 0) {}

KXEvent::KXEvent(const KXEvent& other) : m_ManualReset(other.m_ManualReset) {}

KXEvent::~KXEvent() { Close(); }

bool KXEvent::Wait()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The predicate absorbs spurious wake-ups. Once closed, a waiter returns false even when the
    // event is also signalled, because m_Closed is checked first.
    m_Cond.wait(lock, [this] { return m_Signalled || m_Closed; });
    if (m_Closed)
        return false;
    // An auto-reset event clears the flag while still holding the lock, so exactly one of several
    // woken waiters gets past; the others see it cleared and wait again.
    if (!m_ManualReset)
        m_Signalled = 0;
    return true;
}

void KXEvent::Rest()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Signalled = 0;
}

void KXEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Signalled = 1;
    }
    if (m_ManualReset)
        m_Cond.notify_all();
    else
        m_Cond.notify_one();
}

void KXEvent::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Closed = 1;
    }
    m_Cond.notify_all();
}
