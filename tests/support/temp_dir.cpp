/*
 * Gives each test a private folder that is removed with its contents at the end, a scoped override
 * of one environment variable that restores the old value or its absence, and small helpers to
 * read, write and inspect files.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

TempDir::TempDir()
{
    // mkdtemp replaces the XXXXXX in place, so the string must be writable and afterwards holds
    // the created name; a failure throws before m_path is set.
    std::string base = std::filesystem::temp_directory_path().string() + "/wh2test.XXXXXX";
    if (!mkdtemp(base.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = base;
}

TempDir::~TempDir()
{
    // Errors go into ec instead of throwing from the destructor; a failure leaves the folder
    // behind.
    std::error_code ec;
    // Folders a test made read-only must be writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Permissions are added, not replaced, so only owner rights change; the walk ends at its
        // first error.
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The root is made writable separately because the iterator yields only entries below it.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : m_name(name)
{
    // The old value is copied into m_old at once, because setenv or unsetenv may invalidate the
    // pointer getenv returned.
    if (const char *old = std::getenv(name)) {
        m_had = true;
        m_old = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

// A missing or unreadable file leaves the stream with nothing to copy, and the result is an empty
// string.
std::string readFileOrEmpty(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFileOrDie(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The stream state is checked after writing, so a file that could not be opened is reported
    // here too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

mode_t modeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // 07777 keeps the permission bits plus setuid, setgid and sticky; after a failed stat the
    // zeroed struct gives 0.
    return st.st_mode & 07777;
}

} // namespace testing_support
