// A main queue for tests: installed as the process's main queue for its lifetime, it keeps
// every posted message so a test can look at what the code under test posted.
#pragma once

#include "platform/main_queue.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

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

} // namespace testing_support
