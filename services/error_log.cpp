#include "error_log.h"

#include "platform/errno_map.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "platform/rc.h"
#include "platform/strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace services {

namespace {

constexpr uint32_t kMaxSlotPolls = 3;
constexpr uint32_t kSlotPollMs = 10;
constexpr uint32_t kWriterStartMs = 50;
constexpr uint32_t kInvalidParameter = rc::InvalidParameter;
constexpr uint32_t kDestructorStopMs = 3000;
constexpr const char *kFlushRequest = "FFLUSH";

// Stamp (25) + text (511) + newline + terminator, with room to spare.
constexpr size_t kLineSize = 600;

} // namespace

std::string errorLogPath(const platform::CalendarTime &t)
{
    char name[64];
    std::snprintf(name, sizeof name, "%4.4u%2.2u%2.2u_%2.2u%2.2u%2.2u_errorlog.txt", unsigned(t.year),
                  unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));

    // Without a usable data folder the join would point at /errorlogs; the temporary folder
    // is the better place for that run's log, as for a folder too long to hold the name.
    if (!platform::dataFolder().empty()) {
        std::string path;
        uint32_t length = 0;
        if (platform::DataPathJoin(&path, platform::kMaxPath, &length, name, "errorlogs") == 0)
            return path;
    }
    return fallbackErrorLogPath();
}

std::string fallbackErrorLogPath()
{
    return platform::tempDir() + "/_errorlog.txt";
}

ErrorLog::ErrorLog(Hooks hooks) : m_hooks(std::move(hooks)) {}

ErrorLog::~ErrorLog()
{
    // The writer refers to this object: a writer that does not end in time is left to run on
    // (the process log is never destroyed, so only tests can meet this).
    stop(kDestructorStopMs);
}

ErrorLog &ErrorLog::instance()
{
    // Leaked on purpose: threads still log while static objects are being destroyed at exit.
    static ErrorLog *const log = new ErrorLog();
    return *log;
}

bool ErrorLog::running() const
{
    std::lock_guard<std::mutex> guard(m_state);
    return m_writer != nullptr;
}

std::string ErrorLog::path() const
{
    std::lock_guard<std::mutex> guard(m_state);
    return m_path;
}

void ErrorLog::beep(uint32_t hz, uint32_t ms)
{
    if (m_hooks.beep) {
        m_hooks.beep(hz, ms);
        return;
    }
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

uint32_t ErrorLog::handle(const char *text)
{
    if (!m_lockExists.load())
        m_lockExists.store(true);
    if (m_lock.tryAcquire() != 0)
        m_lock.acquire();

    std::shared_ptr<platform::Event> event;
    {
        std::unique_lock<std::mutex> guard(m_state);
        if (!m_writer) {
            uint32_t rc = 0;
            bool started = false;
            if (!m_event) {
                try {
                    m_event = std::make_shared<platform::Event>(false);
                } catch (const std::bad_alloc &) {
                    rc = 8;
                }
            }
            if (m_event) {
                // No writer is left to read the slot: a hand-over it never took is void.
                m_slotBusy.store(false, std::memory_order_release);
                {
                    std::lock_guard<std::mutex> wait(m_waitMutex);
                    m_writerReady = false;
                }
                platform::ThreadOptions options;
                options.name = "errorlog";
                // m_state stays held until the handle is stored, so a writer that ends at
                // once (its file cannot be opened) clears the handle only after that.
                m_writer = platform::Thread::start([this] { return writerMain(); }, options, &rc);
                if (m_writer) {
                    started = true;
                } else {
                    m_event.reset();
                }
            }
            if (started) {
                guard.unlock();
                {
                    // Until the writer has its file open (or knows it cannot), bounded.
                    std::unique_lock<std::mutex> wait(m_waitMutex);
                    m_waitChanged.wait_for(wait, std::chrono::milliseconds(kWriterStartMs),
                                           [this] { return m_writerReady; });
                }
                guard.lock();
                if (m_event) {
                    guard.unlock();
                    m_lock.release();
                    return 0; // the start-up request, or a text that found no writer
                }
            }
            guard.unlock();
            beep(220, 500);
            m_lock.release();
            return rc;
        }
        event = m_event;
    }

    if (!text || !event) {
        m_lock.release();
        return 0;
    }

    const size_t length = strnlen(text, kLogSlotSize);
    const uint32_t rc = (length == 0 || length >= kLogSlotSize) ? kInvalidParameter : 0;

    if (m_slotBusy.load(std::memory_order_acquire)) {
        // The writer is still on the previous text: wait for the slot, bounded.
        std::unique_lock<std::mutex> wait(m_waitMutex);
        m_waitChanged.wait_for(wait, std::chrono::milliseconds(kMaxSlotPolls * kSlotPollMs),
                               [this] { return !m_slotBusy.load(std::memory_order_acquire); });
    }

    const bool busy = m_slotBusy.load(std::memory_order_acquire);
    if (rc == 0 && !busy) {
        std::memcpy(m_slot, text, length);
        m_slot[length] = '\0';
        m_slotBusy.store(true, std::memory_order_release);
        event->set();
        return 0; // the writer releases the lock once the line is written
    }
    if (busy)
        m_skips.fetch_add(1);
    m_lock.release();
    return rc;
}

uint32_t ErrorLog::stop(uint32_t timeoutMs)
{
    m_stop.store(true);
    std::shared_ptr<platform::Thread> writer;
    std::shared_ptr<platform::Event> event;
    {
        std::lock_guard<std::mutex> guard(m_state);
        writer = m_writer;
        event = m_event;
    }
    if (event)
        event->set();
    if (!writer || writer->isCurrent())
        return 0;
    return writer->wait(timeoutMs);
}

void ErrorLog::writeLine(std::FILE *file, std::string_view text)
{
    const platform::CalendarTime t = platform::localNow();
    char line[kLineSize];
    int stamp = std::snprintf(line, sizeof line, "%4.4u-%2.2u-%2.2u %2.2u:%2.2u:%2.2u.%3.3u  ", unsigned(t.year),
                              unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute),
                              unsigned(t.second), unsigned(t.milliseconds));
    if (stamp < 0)
        return;
    size_t used = std::min(size_t(stamp), sizeof line - 1);
    const size_t room = sizeof line - 1 - used; // keeps one byte for the newline
    const size_t take = std::min(text.size(), room);
    std::memcpy(line + used, text.data(), take);
    used += take;
    line[used++] = '\n';

    // The stream is unbuffered, so a line the disk refuses is lost whole rather than kept
    // in a buffer to surface later in the middle of another line.
    std::fwrite(line, 1, used, file);
    std::fflush(file);
    ::fsync(fileno(file));
    std::clearerr(file);
}

std::FILE *ErrorLog::openFile(const std::string &path, bool append)
{
    if (m_hooks.open)
        return m_hooks.open(path);
    // User-only, and never through a link or into somebody else's file: the fallback name in
    // a shared temporary folder is one anybody could plant. Truncated only once it is ours.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : 0), 0600);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EACCES;
        return nullptr;
    }
    ::fchmod(fd, 0600); // a file left by an older run may be wider
    if (!append && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    std::FILE *file = ::fdopen(fd, append ? "a" : "w");
    if (!file) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

std::FILE *ErrorLog::openLog(uint32_t &rc, std::string &fallbackNote)
{
    std::string path = errorLogPath(platform::localNow());
    std::string earlier; // the file of this run's previous writer, if any
    {
        std::lock_guard<std::mutex> guard(m_state);
        earlier = m_path;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            std::lock_guard<std::mutex> guard(m_state);
            m_path = path;
        }
        // A writer restarted within the same second as this run's earlier one gets the same
        // name (and one that falls back always does): it appends rather than wipe the lines
        // this run already logged.
        const bool ours = path == earlier;
        if (std::FILE *file = openFile(path, ours)) {
            rc = 0;
            return file;
        }
        const uint32_t failed = platform::lastErrorRc();
        if (attempt == 0)
            rc = failed;
        const std::string fallback = fallbackErrorLogPath();
        if (attempt == 1 || fallback == path)
            break;
        // The data folder refused the log: keep this run's lines in the temporary folder.
        fallbackNote =
            platform::formatText("<><>: Error log: %s could not be created: %s (rc= %u (0x%X)); this run logs here",
                                 path.c_str(), rc::describe(failed), failed, failed);
        if (!m_fallbackNoticed.exchange(true)) {
            const std::string text =
                platform::formatText("the error log cannot be created as %s: %s (%u); it is written to %s",
                                     path.c_str(), rc::describe(failed), failed, fallback.c_str());
            if (m_hooks.notice)
                m_hooks.notice(text);
            else
                std::fprintf(stderr, "tpwh2: %s\n", text.c_str());
        }
        path = fallback;
    }
    fallbackNote.clear();
    return nullptr;
}

uint32_t ErrorLog::writerMain()
{
    std::shared_ptr<platform::Event> event;
    {
        std::lock_guard<std::mutex> guard(m_state);
        event = m_event;
    }

    uint32_t rc = 0;
    std::string fallbackNote;
    std::FILE *file = openLog(rc, fallbackNote);
    const auto tellWaiters = [this](bool ready) {
        {
            std::lock_guard<std::mutex> wait(m_waitMutex);
            if (ready)
                m_writerReady = true;
        }
        m_waitChanged.notify_all();
    };
    if (!file) {
        beep(220, 667);
    } else {
        std::setvbuf(file, nullptr, _IONBF, 0);
        char first[64];
        std::snprintf(first, sizeof first, "log created (time resolution: %u ms)", platform::timerResolutionMs());
        writeLine(file, first);
        if (!fallbackNote.empty())
            writeLine(file, fallbackNote);
    }
    tellWaiters(true);

    // Takes the text in the slot, if any, and writes it; false when the slot was empty.
    auto takeSlot = [&]() {
        if (!m_slotBusy.load(std::memory_order_acquire))
            return false;
        char text[kLogSlotSize];
        m_slot[kLogSlotSize - 1] = '\0';
        std::memcpy(text, m_slot, kLogSlotSize);
        {
            std::lock_guard<std::mutex> wait(m_waitMutex);
            m_slotBusy.store(false, std::memory_order_release);
        }
        tellWaiters(false);
        if (std::strcmp(text, kFlushRequest) == 0) {
            std::fflush(file);
            ::fsync(fileno(file));
        } else {
            if (m_hooks.beforeWrite)
                m_hooks.beforeWrite(text);
            writeLine(file, text);
        }
        m_lock.release();
        return true;
    };

    if (file && event) {
        while (!m_stop.load()) {
            if (event->wait(platform::kInfinite) != 0 || m_stop.load())
                break;
            takeSlot();
        }
        // A text accepted just before the stop is still written: its request was answered 0.
        takeSlot();

        if (const uint32_t skips = m_skips.exchange(0)) {
            char line[96];
            std::snprintf(line, sizeof line, "had to skip %u error log writes due to contention", skips);
            writeLine(file, line);
        }
        writeLine(file, "log closed");
    }
    if (file)
        std::fclose(file);

    {
        std::lock_guard<std::mutex> guard(m_state);
        m_event.reset();
        m_writer.reset();
        m_lock.reset();
        m_lockExists.store(false);
    }
    return rc;
}

} // namespace services
