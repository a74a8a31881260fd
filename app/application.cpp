#include "application.h"

#include "bundled_drivers.h"
#include "camera_wiring.h"
#include "service_wiring.h"
#include "demo.h"
#include "desktop.h"
#include "process_checks.h"
#include "status_lines.h"

#include "camera/display_pool.h"
#include "config/credentials.h"
#include "config/preferences.h"
#include "media/codec_log.h"
#include "config/templates.h"
#include "platform/clock.h"
#include "platform/error_log_post.h"
#include "platform/event_loop.h"
#include "platform/fault_guard.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "platform/rc.h"
#include "platform/signal_watch.h"
#include "platform/single_instance.h"
#include "platform/sync.h"
#include "platform/system_info.h"
#include "platform/workers.h"
#include "services/error_log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace app {

namespace {

constexpr uint32_t kHousekeepingPeriodMs = 9999;
constexpr uint32_t kStatusTimer = 8010; // headless status lines, every second

void terminalBeep()
{
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

} // namespace

uint32_t displayPoolSize(int32_t request, uint32_t cores)
{
    return camera::displayPoolSize(request == kPoolNotGiven ? 0 : request, cores);
}

uint32_t WaitForWorkers(uint32_t code, services::ErrorLog &log)
{
    // One wait over every worker with one deadline (no 63-handle batches here).
    const uint32_t first = platform::waitForRegisteredWorkers(code == 1 ? 3000 : 9000);
    if (log.running())
        log.stop(code == 1 ? 3000 : 6000);
    return first;
}

Application::Application(Options options, platform::MainQueue &queue, platform::Prompt &prompt, RunRecord &runRecord,
                         services::ErrorLog &log)
    : m_options(options), m_queue(queue), m_prompt(prompt), m_runRecord(runRecord), m_log(log)
{
}

uint32_t Application::initApp()
{
    uint32_t report = 0;
    const uint32_t result = m_runRecord.run(kRunRecordStart, &report);
    if (result != 0) {
        const StartupMessage m = composeStartupMessage(result, report, m_runRecord);
        m_deferred = m.logLine;
        const platform::Answer answer =
            m_prompt.ask(platform::kCaption, m.boxText, platform::Buttons::OkCancel, m.icon, m.defaultAnswer);
        if (answer == platform::Answer::Cancel) {
            platform::setExiting();
            return 1;
        }
    }
    // Defaults, the command line's pool request, then wc_prefs.txt (a missing file keeps the
    // defaults). The pool size comes from the result: the command line wins over the file.
    config::loadPreferencesAtStartup(m_options.poolRequest);
    m_options.poolRequest = config::preferences().threadPoolCount;
    m_groups = std::make_unique<config::GroupFlows>(m_prompt, *m_tree, nullptr, m_options.maxCamWins);
    return 0;
}

void Application::setGroupTree(config::GroupTreeView &tree)
{
    m_tree = &tree;
    if (m_groups)
        m_groups = std::make_unique<config::GroupFlows>(m_prompt, *m_tree, nullptr, m_options.maxCamWins);
}

void Application::onIdle()
{
    if (m_continuationPosted || platform::exiting())
        return;
    m_continuationPosted = true;
    m_queue.post(platform::msg::kStartupContinuation, 0, 0);
}

void Application::continuation(intptr_t showCommand)
{
    if (m_continuationDone)
        return;
    // A minimised start (show command 2, 6 or 7) hides the main window: the desktop's hook.
    if ((showCommand == 2 || showCommand == 6 || showCommand == 7) && m_hooks.hideMainWindow)
        m_hooks.hideMainWindow();
    const uint32_t net = m_hooks.startNetworking ? m_hooks.startNetworking() : 0;
    if (net != 0) {
        platform::setExiting();
        m_queue.post(platform::msg::kNotice, net, platform::kForcedCloseLParam);
        return;
    }

    // Starts the writer and returns once it has its file open (bounded), so the lines below
    // find it ready.
    m_log.handle(nullptr);
    if (!m_deferred.empty()) {
        platform::PostErrorLogText(0, m_deferred);
        m_deferred.clear();
    }
    for (const std::string &line : m_startupLines)
        platform::PostErrorLogText(0, line);
    m_startupLines.clear();
    platform::PostErrorLogText(0, "FFLUSH");

    // The groups that were open when the last run ended, with their camera windows.
    if (m_groups)
        m_groups->openListedGroups();

    if (m_hooks.autoStartCameras)
        m_hooks.autoStartCameras();

    if (m_options.poolRequest != -1) {
        platform::CoreCount cores;
        platform::CountCores(cores);
        m_poolSize = displayPoolSize(m_options.poolRequest, cores.physical);
        if (m_hooks.createDisplayPool)
            m_hooks.createDisplayPool(m_poolSize);
    }

    m_queue.startTimer(platform::kHousekeepingTimer, kHousekeepingPeriodMs);
    if (m_options.status)
        m_queue.startTimer(kStatusTimer, 1000);
    if (m_hooks.startupFinished)
        m_hooks.startupFinished();
    m_continuationDone = true;
}

void Application::close(intptr_t lParam)
{
    if (m_hooks.closeRequest) {
        m_hooks.closeRequest(lParam);
        return;
    }
    platform::setExiting();
    m_queue.quit(0);
}

void Application::dispatch(platform::Message &message)
{
    using namespace platform::msg;
    switch (message.id) {
    case kErrorLog:
        // The block is freed with the message, whatever the outcome.
        m_log.handle(message.block.get());
        return;
    case kStartupContinuation:
        continuation(message.lParam);
        return;
    case kClose:
        close(message.lParam);
        return;
    case kTimer:
        if (message.wParam == kStatusTimer) {
            const std::string lines = cameraStatusLines();
            std::fputs(lines.empty() ? "(no camera running)\n" : lines.c_str(), stdout);
            std::fflush(stdout);
            return;
        }
        if (m_hooks.timer)
            m_hooks.timer(static_cast<uint32_t>(message.wParam));
        return;
    case kRaiseWindow:
        if (m_hooks.raiseWindow)
            m_hooks.raiseWindow();
        return;
    default:
        break;
    }
    if (m_hooks.handleMessage && m_hooks.handleMessage(message))
        return;
    if (message.id == kNotice && message.lParam == platform::kForcedCloseLParam) {
        // Networking could not be started: nothing useful can run.
        char text[256];
        std::snprintf(text, sizeof text,
                      "Networking could not be started  \r\n\r\nrc= %u (0x%X)\r\n\r\n OK to end Wardhouse2",
                      static_cast<uint32_t>(message.wParam), static_cast<uint32_t>(message.wParam));
        m_prompt.ask(platform::kCaption, text, platform::Buttons::Ok, platform::Icon::Stop, platform::Answer::Ok);
        m_queue.quit(static_cast<int>(message.wParam));
    }
}

void Application::exitCleanup()
{
    if (m_cleanedUp.exchange(true))
        return;
    platform::setExiting();
    if (m_hooks.stopWorkers)
        m_hooks.stopWorkers();
    WaitForWorkers(1, m_log);
    if (m_hooks.releaseDisplays)
        m_hooks.releaseDisplays();
    if (m_continuationDone && !m_savedAtExit) {
        m_savedAtExit = true;
        if (m_hooks.saveAtExit)
            m_hooks.saveAtExit();
        else if (m_groups)
            m_groups->saveAtExitCleanup(); // without asking; once per run
    }
    config::TemplateSlots::instance().releaseAll();
    m_queue.stopTimer(platform::kHousekeepingTimer);
    uint32_t report = 0;
    m_runRecord.run(kRunRecordEnd, &report);
}

namespace {

std::atomic<Application *> g_application{nullptr};

void cleanUpAtExit()
{
    if (Application *a = g_application.exchange(nullptr))
        a->exitCleanup();
}

// A second start asks the first to come forward and ends; while the first is still taking
// its lock, try ten more times. true: this process holds the instance lock.
bool takeSingleInstance(platform::InstanceLock &instance)
{
    uint32_t r = instance.tryAcquire();
    if (r == 0)
        return true;
    if (r != rc::AlreadyExists) {
        std::fprintf(stderr, "tpwh2: cannot take the single-instance lock %s: %s (%u)\n", instance.lockPath().c_str(),
                     rc::describe(r), r);
        return false;
    }
    if (instance.askHolderToRaise()) {
        std::fprintf(stderr, "tpwh2: Wardhouse2 is already running; it was asked to come forward\n");
        return false;
    }
    for (int i = 0; i < 10; ++i) {
        platform::sleepMs(100);
        r = instance.tryAcquire();
        if (r == 0)
            return true;
        if (r != rc::AlreadyExists)
            return false;
    }
    terminalBeep();
    std::fprintf(stderr, "tpwh2: another Wardhouse2 holds %s and does not answer\n", instance.lockPath().c_str());
    return false;
}

} // namespace

int scrambleCredentialCommand(std::FILE *in, std::FILE *out, std::FILE *err)
{
    const int fd = ::fileno(in);
    termios saved{};
    bool echoOff = false;
    if (::isatty(fd)) {
        std::fputs("User name or password (not shown): ", err);
        std::fflush(err);
        if (::tcgetattr(fd, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            echoOff = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        }
    }
    // One line; anything longer than a template can hold is refused below, so stop early.
    std::string value;
    for (int c; value.size() <= config::kMaxCredentialBytes && (c = std::fgetc(in)) != EOF && c != '\n';)
        value.push_back(static_cast<char>(c));
    if (echoOff) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        std::fputc('\n', err);
    }
    if (!value.empty() && value.back() == '\r')
        value.pop_back();

    std::string stored;
    if (const uint32_t r = config::scrambleCredential(value, &stored); r != 0) {
        std::fprintf(err, "tpwh2: this value cannot be kept in a template: %s\n",
                     r == EINVAL ? "it holds a zero byte" : "it is longer than 184 bytes");
        return 1;
    }
    std::fprintf(out, "%s\n", stored.c_str());
    return 0;
}

int runProgram(int argc, char **argv, const DesktopOpener &openDesktop)
{
    // Before any thread exists, so that only the watcher receives Ctrl+C, kill and hang-up.
    platform::blockTerminationSignals();
    std::signal(SIGPIPE, SIG_IGN);
    platform::installFaultHandlers();
    std::atexit(cleanUpAtExit);

    platform::setTimerResolutionMs(measureTimerResolution(platform::tickMs, platform::sleepMs));
    media::quietCodecLog();

    const std::string commandLine = joinCommandLine(argc, argv);
    Options options = parseOptions(commandLine);
    // Words that are no option, and values that are not taken, are named and the run goes on.
    const std::vector<std::string> optionProblems = optionWarnings(commandLine);
    for (const std::string &problem : optionProblems)
        std::fprintf(stderr, "tpwh2: %s\n", problem.c_str());
    if (options.help) {
        std::fputs(optionsHelp(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }
    if (options.scramble)
        return scrambleCredentialCommand(stdin, stdout, stderr);
    platform::HeadlessPrompt headlessPrompt;

    if (processorLevel(detectProcessorFeatures()) < 2) {
        headlessPrompt.ask(kCpuCheckCaption, kCpuCheckText, platform::Buttons::Ok, platform::Icon::Stop,
                           platform::Answer::Ok);
        return 1;
    }
    flushDenormalsToZero();

    // Windows, unless asked to run headless. Without a display the demo and server mode run
    // headless; anything else says how to and ends.
    std::unique_ptr<Desktop> desktop;
    if (!options.headless && openDesktop) {
        std::string why;
        desktop = openDesktop(argc, argv, options, &why);
        if (!desktop) {
            if (why.empty())
                why = "the desktop windows cannot be opened";
            if (!options.demo && !options.serverMode) {
                std::fprintf(stderr, "tpwh2: %s; to run the cameras without windows: tpwh2 --headless\n", why.c_str());
                return 1;
            }
            std::fprintf(stderr, "tpwh2: %s; running headless\n", why.c_str());
        }
    }
    // The demo keeps its data, run record and instance lock apart from the user's own (after
    // the display is open: a Wayland display is found through the session's runtime folder).
    if (options.demo)
        useDemoFolders();
    // Headless status lines by default when a person watches the terminal.
    if (!desktop && ::isatty(STDOUT_FILENO))
        options.status = true;

    platform::EventLoop loop;
    platform::MainQueue &queue = desktop ? desktop->queue() : static_cast<platform::MainQueue &>(loop);
    platform::Prompt &prompt = desktop ? desktop->prompt() : static_cast<platform::Prompt &>(headlessPrompt);
    // The runtime folder normally exists (the session makes it); make it when it does not.
    const std::string runtimeDir = platform::xdgRuntimeDir();
    if (!runtimeDir.empty())
        platform::MakeFolder(runtimeDir);
    platform::InstanceLock instance(runtimeDir);
    if (!takeSingleInstance(instance))
        return 0;

    platform::setMainQueue(&queue);
    platform::setPrompt(&prompt);

    RunRecord runRecord{platform::RunRecordStore(platform::runRecordPath())};
    services::ErrorLog &log = services::ErrorLog::instance();
    Application application(options, queue, prompt, runRecord, log);
    for (const std::string &problem : optionProblems)
        application.addStartupLogLine("<><>: Command line: " + problem);
    g_application.store(&application);
    std::unique_ptr<CameraWiring> cameraWiring; // until the clean-up has run

    int result = static_cast<int>(application.initApp());
    // What the start did with the bundled drivers goes to this run's error log.
    for (std::string &line : takeBundledDriverLogLines())
        application.addStartupLogLine(std::move(line));
    Demo demo;
    if (result == 0 && options.demo) {
        uint32_t r = demo.start();
        if (r == 0)
            r = demo.writeFiles(platform::dataFolder(), builtDriverPath());
        if (r != 0) {
            std::fprintf(stderr, "tpwh2: the demo cameras could not be set up: %s (%u)\n", rc::describe(r), r);
            result = 1;
        } else {
            std::string ports;
            for (uint16_t port : demo.ports())
                ports += " 127.0.0.1:" + std::to_string(port);
            std::fprintf(stderr, "tpwh2: demo cameras at%s; demo data in %s; %s\n", ports.c_str(),
                         platform::dataFolder().c_str(),
                         desktop ? "close the main window or press Ctrl+C to stop" : "Ctrl+C stops");
        }
    }
    if (result == 0) {
        if (desktop) {
            cameraWiring = std::make_unique<CameraWiring>(
                application, queue, [&desktop] { desktop->pump(); }, prompt, true);
            // InitApp's last step: every window (a failure has shown its named message).
            result = static_cast<int>(desktop->createWindows(application, *cameraWiring));
        } else {
            cameraWiring = std::make_unique<CameraWiring>(application, loop, prompt);
        }
    }
    // The services: snapshots, alarm clears, schedules and macros, the housekeeping tick.
    std::unique_ptr<ServiceWiring> services;
    if (result == 0) {
        services = std::make_unique<ServiceWiring>(application, *cameraWiring, desktop != nullptr);
        if (desktop)
            desktop->attachServices(services.get());
    }
    if (result != 0) {
        prompt.ask(platform::kCaption, "InitApp() failed", platform::Buttons::Ok, platform::Icon::Stop,
                   platform::Answer::Ok);
    } else {
        instance.serve([&queue] { queue.post(platform::msg::kRaiseWindow); });
        platform::SignalWatcher signals([&queue](int) {
            // Ctrl+C, kill and logout close the program without the exit question.
            queue.post(platform::msg::kClose, 0, platform::kForcedCloseLParam);
        });
        if (desktop) {
            result = desktop->run(application);
        } else {
            loop.setIdleHook([&application] { application.onIdle(); });
            loop.setHandler([&application](platform::Message &m) { application.dispatch(m); });
            result = loop.run();
        }
    }

    if (g_application.exchange(nullptr))
        application.exitCleanup();
    if (desktop) {
        desktop->attachServices(nullptr);
        desktop->shutdown();
    }
    services.reset();
    cameraWiring.reset();
    // The first lines have long scrolled away under the status lines: say again where the
    // demo's files are.
    if (options.demo && result == 0)
        std::fprintf(stderr, "tpwh2: demo ended; its templates, group and error logs stay in %s\n",
                     platform::dataFolder().c_str());
    platform::setPrompt(nullptr);
    platform::setMainQueue(nullptr);
    desktop.reset();
    return result;
}

} // namespace app
