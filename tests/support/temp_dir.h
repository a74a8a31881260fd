// A temporary folder for one test, removed with everything in it at the end, and an
// environment override restored at the end.
#pragma once

#include <string>

#include <sys/types.h>

namespace testing_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets (or with value null, unsets) an environment variable until destroyed.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

std::string readFileOrEmpty(const std::string &path);
void writeFileOrDie(const std::string &path, const std::string &content);
// The permission bits of a file or folder (following links); a failed stat fails the test.
mode_t modeOf(const std::string &path);

} // namespace testing_support
