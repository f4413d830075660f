// The engine's lock and event types.
#pragma once

#include <condition_variable>
#include <mutex>

#include "kx_types.h"

// A recursive mutex: the owning thread may lock again and must unlock as often as it locked.
// Lock throws std::system_error when the underlying mutex fails. Copying makes a new, unlocked
// mutex; assignment leaves both sides as they are.
class KXCriticalSection {
public:
    explicit KXCriticalSection(u32 spinCount = 0);
    KXCriticalSection(const KXCriticalSection&);
    KXCriticalSection& operator=(const KXCriticalSection&) { return *this; }
    ~KXCriticalSection() = default;

    void Lock();
    bool TryLock();
    void Unlock();

private:
    std::recursive_mutex m_Mutex;
};

// An event: Wait blocks until Set or Close. An auto-reset event releases one waiter per Set.
// After Close every Wait returns false. The owner must see that no thread is still inside Wait
// when the event is destroyed (Close, then let the waiters leave). A copy gets its own mutex and
// condition variable, the same reset mode, and starts unsignalled and open.
class KXEvent {
public:
    explicit KXEvent(bool manualReset = false);
    KXEvent(const KXEvent& other);
    KXEvent& operator=(const KXEvent&) = delete;
    ~KXEvent();

    bool Wait();
    void Rest();
    void Set();
    void Close();

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    u8 m_ManualReset;
    u8 m_Signalled = 0;
    u8 m_Closed = 0;
};
