// Helpers shared by the camera suites: a main queue that records what is posted, the fixture
// libraries, and templates built in memory.
#pragma once

#include "config/templates.h"
#include "platform/main_queue.h"
#include "tests/support/recording_queue.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace camera_test {

using RecordingQueue = testing_support::RecordingQueue;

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
