#include "thread.h"

#include "errno_map.h"
#include "fault_guard.h"
#include "rc.h"
#include "sync.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits.h>
#include <mutex>
#include <string>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

struct Thread::State {
    Body body;
    std::string name;

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;   // the thread has published its id
    bool resumed = false;   // the body may run
    bool abandoned = false; // the last handle went away
    bool finished = false;
    uint32_t exitCode = kStillActive;
    uint64_t tid = 0;
};

namespace {

uint64_t currentTid()
{
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

// The kernel keeps 15 bytes of a thread name; cut before a UTF-8 continuation byte so the
// name never ends in half a character.
std::string kernelThreadName(const char *name)
{
    std::string result(name);
    if (result.size() <= 15)
        return result;
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80)
        --cut;
    result.resize(cut);
    return result;
}

// Stack sizes below the system minimum fail thread creation; others are rounded up to whole
// pages, as the system does for a requested size.
size_t usableStackSize(size_t requested)
{
    const size_t minimum = PTHREAD_STACK_MIN;
    const long page = sysconf(_SC_PAGESIZE);
    const size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
    size_t size = requested < minimum ? minimum : requested;
    size = (size + pageSize - 1) / pageSize * pageSize;
    return size;
}

uint32_t rcFromThreadCreateError(int err)
{
    // pthread_create says EAGAIN when it lacks resources (memory, thread limit): the system
    // reports that as not enough memory.
    return err == EAGAIN ? rc::NotEnoughMemory : rcFromErrno(err);
}

uint32_t runBody(void *context)
{
    auto &body = *static_cast<Thread::Body *>(context);
    return body();
}

void *threadEntry(void *arg)
{
    std::shared_ptr<Thread::State> state(std::move(*static_cast<std::shared_ptr<Thread::State> *>(arg)));
    delete static_cast<std::shared_ptr<Thread::State> *>(arg);

    if (!state->name.empty())
        pthread_setname_np(pthread_self(), state->name.c_str());

    bool run;
    {
        std::unique_lock<std::mutex> guard(state->mutex);
        state->tid = currentTid();
        state->started = true;
        state->changed.notify_all();
        state->changed.wait(guard, [&] { return state->resumed || state->abandoned; });
        run = state->resumed;
    }

    // Marks the thread ended also when the body leaves by pthread_exit (an unwind through here).
    struct Finish {
        Thread::State &state;
        uint32_t code = 0;
        ~Finish()
        {
            // Objects captured by the body end here, on the thread, before anyone sees it finished.
            state.body = nullptr;
            std::lock_guard<std::mutex> guard(state.mutex);
            state.exitCode = code;
            state.finished = true;
            state.changed.notify_all();
        }
    } finish{*state};
    if (run)
        finish.code = runGuarded(runBody, &state->body);
    return nullptr;
}

} // namespace

Thread::Thread(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Thread::~Thread()
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->abandoned = true;
    m_state->changed.notify_all();
}

std::shared_ptr<Thread> Thread::start(Body body, const ThreadOptions &options, uint32_t *rc)
{
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    state->resumed = !options.suspended;
    if (options.name)
        state->name = kernelThreadName(options.name);

    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (options.stackSize != 0)
            err = pthread_attr_setstacksize(&attr, usableStackSize(options.stackSize));
    }
    if (err == 0) {
        auto *arg = new std::shared_ptr<State>(state);
        pthread_t handle;
        err = pthread_create(&handle, &attr, threadEntry, arg);
        if (err != 0)
            delete arg;
    }
    pthread_attr_destroy(&attr);
    if (err != 0) {
        if (rc)
            *rc = rcFromThreadCreateError(err);
        return nullptr;
    }

    // Wait for the thread to publish its kernel id, so id() is valid as soon as we return.
    {
        std::unique_lock<std::mutex> guard(state->mutex);
        state->changed.wait(guard, [&] { return state->started; });
    }
    if (rc)
        *rc = rc::Ok;
    return std::shared_ptr<Thread>(new Thread(std::move(state)));
}

void Thread::resume()
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->resumed = true;
    m_state->changed.notify_all();
}

uint32_t Thread::wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_state->mutex);
    auto ended = [&] { return m_state->finished; };
    if (timeoutMs == kInfinite) {
        m_state->changed.wait(guard, ended);
        return rc::Ok;
    }
    return m_state->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), ended) ? rc::Ok : rc::WaitTimeout;
}

bool Thread::finished() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->finished;
}

uint32_t Thread::exitCode() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->exitCode;
}

uint64_t Thread::id() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->tid;
}

bool Thread::isCurrent() const
{
    return id() == currentTid();
}

uint32_t waitForAll(std::span<Thread *const> threads, uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (Thread *thread : threads) {
        if (!thread)
            continue;
        uint32_t remaining = kInfinite;
        if (timeoutMs != kInfinite) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            remaining = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
        }
        if (thread->wait(remaining) != rc::Ok)
            return rc::WaitTimeout;
    }
    return rc::Ok;
}

} // namespace platform
