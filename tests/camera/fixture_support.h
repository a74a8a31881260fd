// Helpers shared by the camera suites: a main queue that records what is posted, the fixture
// libraries, and templates built in memory.
#pragma once

#include "config/templates.h"
#include "platform/main_queue.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace camera_test {

// A main queue that keeps every posted message; installed for the test's lifetime.
class RecordingQueue final : public platform::MainQueue {
public:
    RecordingQueue() { platform::setMainQueue(this); }
    ~RecordingQueue() override { platform::setMainQueue(nullptr); }

    bool post(platform::Message message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(std::move(message));
        return true;
    }
    void startTimer(uint32_t, uint32_t) override {}
    void stopTimer(uint32_t) override {}
    void quit(int) override {}
    bool isMainThread() const override { return true; }

    std::vector<platform::Message> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_messages, {});
    }

    // The texts of the error-log lines posted so far (taken out of the queue).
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

inline std::string fixturePath(const std::string &name)
{
    return std::string(WH2_FIXTURE_DIR) + "/" + name + ".so";
}

// Copies a fixture library to path (folders made as needed).
inline void installFixture(const std::string &fixture, const std::string &path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(fixturePath(fixture), path, std::filesystem::copy_options::overwrite_existing);
}

inline config::TemplateRecord makeTemplate(std::vector<std::pair<std::string, std::string>> items)
{
    config::TemplateRecord record;
    for (auto &[name, value] : items)
        record.items.push_back(config::TemplateItem{name, value});
    return record;
}

} // namespace camera_test
