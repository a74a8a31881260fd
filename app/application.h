// The application shell: start-up (InitApp), the start-up continuation once the main queue
// first goes idle, the main thread's message dispatch, and the exit-time clean-up.
//
// Later parts of the program plug in through Hooks (camera auto-start, display pool, the
// ordinary close, saving groups at exit, the windows); each hook left empty is skipped.
#pragma once

#include "desktop.h"
#include "options.h"
#include "run_record.h"

#include "config/group_flows.h"
#include "platform/main_queue.h"
#include "platform/prompt.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace services {
class ErrorLog;
}

namespace app {

struct Hooks {
    // Continuation: start networking; a non-zero result ends the program (message 0x9138).
    std::function<uint32_t()> startNetworking;
    std::function<void()> autoStartCameras;
    std::function<void(uint32_t poolSize)> createDisplayPool;
    std::function<void()> startupFinished; // tool tips and the like
    // Main thread messages not handled here; true when handled.
    std::function<bool(platform::Message &)> handleMessage;
    std::function<void(uint32_t timerId)> timer;
    // The ordinary close (exit question, stopping cameras, closing windows). Without it a close
    // request sets the exiting flag and ends the loop.
    std::function<void(intptr_t lParam)> closeRequest;
    std::function<void()> raiseWindow;
    std::function<void()> hideMainWindow;
    // Exit-time clean-up steps.
    std::function<void()> stopWorkers;     // stop flags, ring semaphores
    std::function<void()> releaseDisplays; // surfaces and decoder states
    // Replaces the default save at exit (modified groups saved without asking, open_groups.txt).
    std::function<void()> saveAtExit;
};

// 1 to 16 display threads (never more than the camera slots): the request, or the core
// count when the request is 0 (automatic) or was not given.
uint32_t displayPoolSize(int32_t request, uint32_t cores);

// The end-of-run wait: registered workers (3000 ms when code is 1, the exit-time clean-up;
// 9000 ms otherwise), then the error-log writer (3000 / 6000 ms). Returns the first wait's
// result (0 or 258).
uint32_t WaitForWorkers(uint32_t code, services::ErrorLog &log);

class Application {
public:
    Application(Options options, platform::MainQueue &queue, platform::Prompt &prompt, RunRecord &runRecord,
                services::ErrorLog &log);

    Hooks &hooks() { return m_hooks; }
    const Options &options() const { return m_options; }
    // The questions and messages of the run.
    platform::Prompt &prompt() { return m_prompt; }

    // The run record and the preferences; on a run-record report asks OK/Cancel. 0, or 1 when
    // the user chose Cancel (the exiting flag is then set).
    uint32_t initApp();

    // The open groups (available after initApp). The desktop puts its camera tree in with
    // setGroupTree before the loop runs; without one the groups have no tree.
    config::GroupFlows &groups() { return *m_groups; }
    void setGroupTree(config::GroupTreeView &tree);

    // The main queue's idle hook: posts the start-up continuation once.
    void onIdle();
    // The main thread's message handler.
    void dispatch(platform::Message &message);
    // Runs once; later calls do nothing.
    void exitCleanup();

    // A line for the error log that start-up composed before the log ran (a command-line
    // warning): written once the writer runs, after the run record's message.
    void addStartupLogLine(std::string text) { m_startupLines.push_back(std::move(text)); }

    bool continuationDone() const { return m_continuationDone; }
    const std::string &deferredMessage() const { return m_deferred; }
    uint32_t poolSize() const { return m_poolSize; }

private:
    void continuation(intptr_t showCommand);
    void close(intptr_t lParam);

    Options m_options;
    platform::MainQueue &m_queue;
    platform::Prompt &m_prompt;
    RunRecord &m_runRecord;
    services::ErrorLog &m_log;
    Hooks m_hooks;
    config::NullGroupTreeView m_noTree;
    config::GroupTreeView *m_tree = &m_noTree;
    std::unique_ptr<config::GroupFlows> m_groups;
    std::string m_deferred; // start-up log line kept until the writer runs
    std::vector<std::string> m_startupLines;
    bool m_continuationPosted = false;
    bool m_continuationDone = false;
    bool m_savedAtExit = false;
    uint32_t m_poolSize = 0;
    std::atomic<bool> m_cleanedUp{false};
};

// tpwh2 --scramble: reads one line (a user name or password; not echoed on a terminal) from
// in and writes the text a camera template stores for it to out. Templates never hold
// credentials in plain text: this is how a hand-written template gets them. 0, or 1 for a
// value that cannot be stored (too long, or holding a zero byte), told on err.
int scrambleCredentialCommand(std::FILE *in, std::FILE *out, std::FILE *err);

// The program's entry: checks, single instance, InitApp, the main loop, the clean-up.
// openDesktop opens the windows (tpwh2 passes the Qt desktop); without one, with --headless,
// or without a display for the demo or server mode, the program runs headless.
int runProgram(int argc, char **argv, const DesktopOpener &openDesktop = nullptr);

} // namespace app
