#include "lock.h"

#include "rc.h"

namespace platform {

void Lock::ensureCreated()
{
    // std::mutex needs no set-up, so creating the lock only clears the owner tag and marks
    // it created. Creation is unlocked by design (see lock.h).
    if (m_initialised.load(std::memory_order_acquire))
        return;
    m_owner.store(0, std::memory_order_relaxed);
    m_initialised.store(true, std::memory_order_release);
}

uint32_t Lock::op(uint32_t code, uint32_t ownerTag)
{
    ensureCreated();
    const std::thread::id self = std::this_thread::get_id();

    switch (code) {
    case kLockAcquire:
        m_acquired.fetch_add(1, std::memory_order_relaxed);
        if (!m_mutex.try_lock()) {
            m_contended.fetch_add(1, std::memory_order_relaxed);
            m_mutex.lock();
        }
        m_holder.store(self, std::memory_order_relaxed);
        m_owner.store(ownerTag, std::memory_order_relaxed);
        return rc::Ok;

    case kLockTry:
        // Only this thread can have stored its own id, so a match means we already hold it;
        // std::mutex::try_lock by the owner would be undefined.
        if (m_holder.load(std::memory_order_relaxed) == self || !m_mutex.try_lock())
            return rc::Busy;
        m_acquired.fetch_add(1, std::memory_order_relaxed);
        m_holder.store(self, std::memory_order_relaxed);
        m_owner.store(ownerTag, std::memory_order_relaxed);
        return rc::Ok;

    case kLockRelease:
        // Unlocking a std::mutex this thread does not hold is undefined: ignore such a release.
        if (m_holder.load(std::memory_order_relaxed) != self)
            return rc::Ok;
        m_owner.store(0, std::memory_order_relaxed);
        m_holder.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
        return rc::Ok;

    case kLockDestroy:
        m_owner.store(0, std::memory_order_relaxed);
        if (m_holder.load(std::memory_order_relaxed) == self) {
            m_holder.store(std::thread::id(), std::memory_order_relaxed);
            m_mutex.unlock();
        }
        m_initialised.store(false, std::memory_order_release);
        return rc::Ok;

    default:
        return rc::Ok;
    }
}

uint32_t HandoverLock::acquire()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(m_mutex);
    m_freed.wait(guard, [&] { return m_count == 0 || m_owner == self; });
    m_owner = self;
    ++m_count;
    return rc::Ok;
}

uint32_t HandoverLock::tryAcquire()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_count != 0 && m_owner != self)
        return rc::Busy;
    m_owner = self;
    ++m_count;
    return rc::Ok;
}

uint32_t HandoverLock::release()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_count == 0)
        return rc::Ok;
    if (--m_count == 0) {
        m_owner = std::thread::id();
        m_freed.notify_all();
    }
    return rc::Ok;
}

void HandoverLock::reset()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_count = 0;
    m_owner = std::thread::id();
    m_freed.notify_all();
}

uint32_t HandoverLock::holds() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
}

} // namespace platform
