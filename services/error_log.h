// The error log: one text file per run in the data folder's "errorlogs" folder, written by a
// dedicated writer thread. The main thread hands each text through a one-message mailbox;
// it waits at most three 10 ms polls for the mailbox, so a slow disk never stalls it, and a
// text that finds the mailbox still busy is dropped and counted ("had to skip").
//
// The file is readable by the user only (0600). When it cannot be created in the data folder
// (a read-only or broken folder), the run logs to "_errorlog.txt" in the temporary folder,
// says so once on stderr and notes in that file where the log should have gone.
//
// Lines: "YYYY-MM-DD hh:mm:ss.mmm  <text>\n" (local time of the write), opened by
// "log created (time resolution: N ms)" and closed by "log closed"; each line is flushed and
// synced to disk. The text "FFLUSH" writes no line.
#pragma once

#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/sync.h"
#include "platform/thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace services {

inline constexpr size_t kLogSlotSize = 512;

// "errorlogs/YYYYMMDD_hhmmss_errorlog.txt" under the data folder for the given local time;
// when that path would not fit in 260 characters, "_errorlog.txt" in the temporary folder.
std::string errorLogPath(const platform::CalendarTime &localTime);
// "_errorlog.txt" in the temporary folder: where a run logs when its own path fails.
std::string fallbackErrorLogPath();

class ErrorLog {
public:
    struct Hooks {
        // A failure beep (frequency in Hz, duration in ms); default: the terminal bell on stderr.
        std::function<void(uint32_t hz, uint32_t ms)> beep;
        // Called by the writer thread before it writes a message line (tests hold the writer).
        std::function<void(std::string_view text)> beforeWrite;
        // Replaces fopen of the log file (tests: a full disk, an unwritable folder).
        std::function<std::FILE *(const std::string &path)> open;
        // Tells the user where the log went when its own folder failed; default: stderr.
        std::function<void(std::string_view text)> notice;
    };

    explicit ErrorLog(Hooks hooks = {});
    ~ErrorLog(); // stops a running writer, waiting up to 3000 ms
    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;

    // The main thread's handler of msg::kErrorLog. text null: the start-up call, which starts
    // the writer. Results: 0; 87 for an empty text or one of 512 bytes or more; the system
    // error when the writer could not be started. A request that finds no writer starts one
    // and is itself not written.
    uint32_t handle(const char *text);

    // Sets the stop flag (for good), wakes the writer and waits for it: 0, or 258 on time-out.
    uint32_t stop(uint32_t timeoutMs);

    bool running() const;
    std::string path() const; // the current (or last) log file
    uint32_t skipped() const { return m_skips.load(); }

    // The process's log, used by the main thread's handler and the end-of-run wait.
    static ErrorLog &instance();

private:
    uint32_t writerMain();
    void writeLine(std::FILE *file, std::string_view text);
    void beep(uint32_t hz, uint32_t ms);
    std::FILE *openFile(const std::string &path, bool append);
    // Opens this writer's file (the dated one, else the fallback); null when neither opens.
    std::FILE *openLog(uint32_t &rc, std::string &fallbackNote);

    Hooks m_hooks;
    mutable std::mutex m_state; // guards the writer handle, event and path
    std::shared_ptr<platform::Thread> m_writer;
    std::shared_ptr<platform::Event> m_event;
    std::string m_path;
    platform::HandoverLock m_lock; // taken per request, released by the writer
    std::atomic<bool> m_lockExists{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_slotBusy{false};
    char m_slot[kLogSlotSize] = {};
    std::atomic<uint32_t> m_skips{0};
    std::atomic<bool> m_fallbackNoticed{false}; // the stderr notice is given once
    // The writer tells requests that wait (for its start, for the slot) through this, instead
    // of their sleeping a fixed time.
    std::mutex m_waitMutex;
    std::condition_variable m_waitChanged;
    bool m_writerReady = false; // under m_waitMutex: the log file is open (or failed)
};

} // namespace services
