// Helpers of the services suites: a main queue that keeps the posted messages, and the
// process-wide settings a test changes, put back at its end.
#pragma once

#include "config/preferences.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "tests/support/recording_queue.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace services_test {

using RecordingQueue = testing_support::RecordingQueue;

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
