// Helpers of the services suites: a main queue that keeps the posted messages, and the
// process-wide settings a test changes, put back at its end.
#pragma once

#include "config/preferences.h"
#include "platform/main_queue.h"
#include "platform/paths.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace services_test {

// Installed as the process's main queue for its lifetime; keeps every posted message.
class RecordingQueue final : public platform::MainQueue {
public:
    RecordingQueue() { platform::setMainQueue(this); }
    ~RecordingQueue() override { platform::setMainQueue(nullptr); }

    bool post(platform::Message message) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(std::move(message));
        return true;
    }
    void startTimer(uint32_t, uint32_t) override {}
    void stopTimer(uint32_t) override {}
    void quit(int) override {}
    bool isMainThread() const override { return true; }

    std::vector<platform::Message> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_messages, {});
    }

    // The error-log texts posted so far (taken out of the queue).
    std::vector<std::string> takeLogLines()
    {
        std::vector<std::string> lines;
        for (const platform::Message &m : take()) {
            if (m.id == platform::msg::kErrorLog && m.block)
                lines.emplace_back(m.block.get());
        }
        return lines;
    }

private:
    std::mutex m_mutex;
    std::vector<platform::Message> m_messages;
};

// The data folder and the preferences for one test.
class ScopedSettings {
public:
    explicit ScopedSettings(const std::string &dataFolder) : m_prefs(config::preferences())
    {
        platform::setDataFolder(dataFolder);
    }
    ~ScopedSettings()
    {
        config::setPreferences(m_prefs);
        platform::setDataFolder("");
    }
    ScopedSettings(const ScopedSettings &) = delete;
    ScopedSettings &operator=(const ScopedSettings &) = delete;

private:
    config::Preferences m_prefs;
};

} // namespace services_test
