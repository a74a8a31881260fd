// The seed corpus of a fuzz target (fuzz/corpus/<name>), replayed by the ordinary suites with
// the target's own checks, so a seed that breaks a reader fails `make test`, not only a
// fuzzing run.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testing_support {

struct Seed {
    std::string name; // the file's path, for failure messages
    std::string bytes;
};

// Every seed of the corpus, in file-name order; empty when the folder is missing.
inline std::vector<Seed> fuzzSeeds(const std::string &corpus)
{
    const std::filesystem::path folder = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus" / corpus;
    std::vector<Seed> seeds;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.push_back({entry.path().string(), std::string(std::istreambuf_iterator<char>(in), {})});
    }
    std::sort(seeds.begin(), seeds.end(), [](const Seed &a, const Seed &b) { return a.name < b.name; });
    return seeds;
}

} // namespace testing_support
