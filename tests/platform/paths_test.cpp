/*
 * Tests path helpers: XDG folder lookup with its fallbacks, a private runtime folder,
 * absolute-path detection for both slash styles and drive letters, MakeFolder, and DataPathJoin
 * with the shared data folder. ScopedEnv sets or unsets an environment variable for one scope, so
 * each block sees a controlled environment. DataPathJoin is driven by a table covering absolute
 * names passed through, joins under a sub-folder, and capacities counted in characters with room
 * for a terminator. The data folder is process-wide state, so the table fixture and the thread
 * test set it back to empty.
 */
#include "platform/paths.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using testing_support::modeOf;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

bool isFolder(const std::string &path)
{
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(XdgFolders, AbsoluteValuesWinRelativeOnesAreIgnored)
{
    // HOME stays set through all three blocks so the fallbacks have a known base.
    ScopedEnv home("HOME", "/home/watcher");
    {
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
        ScopedEnv tmp("TMPDIR", "/var/tmp");
        EXPECT_EQ(xdgDataHome(), "/srv/data");
        EXPECT_EQ(xdgConfigHome(), "/srv/config");
        EXPECT_EQ(tempDir(), "/var/tmp");
        // runRecordPath is built on the config folder, so it follows whichever value wins.
        EXPECT_EQ(runRecordPath(), "/srv/config/Tallpines/Wardhouse2_RAVO/run-record");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "relative/data");
        // Relative and empty values fall back just as unset ones do: data and config under HOME,
        // temp to /tmp.
        ScopedEnv config("XDG_CONFIG_HOME", "");
        ScopedEnv tmp("TMPDIR", "tmp");
        EXPECT_EQ(xdgDataHome(), "/home/watcher/.local/share");
        EXPECT_EQ(xdgConfigHome(), "/home/watcher/.config");
        EXPECT_EQ(tempDir(), "/tmp");
        EXPECT_EQ(runRecordPath(), "/home/watcher/.config/Tallpines/Wardhouse2_RAVO/run-record");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv tmp("TMPDIR", nullptr);
        EXPECT_EQ(xdgDataHome(), "/home/watcher/.local/share");
        EXPECT_EQ(tempDir(), "/tmp");
    }
}

TEST(XdgFolders, WithoutHomeTheAccountDatabaseAnswers)
{
    ScopedEnv home("HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    // The expected value is read from the account database directly; the skip covers accounts
    // without an absolute home.
    const passwd *entry = getpwuid(geteuid());
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/')
        GTEST_SKIP() << "this account has no home folder in the account database";
    EXPECT_EQ(xdgDataHome(), std::string(entry->pw_dir) + "/.local/share");
}

TEST(XdgFolders, RuntimeFolderFallbackIsPrivate)
{
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
        EXPECT_EQ(xdgRuntimeDir(), "/run/user/4242");
    }
    ScopedEnv runtime("XDG_RUNTIME_DIR", "run/relative");
    const std::string folder = xdgRuntimeDir();
    // The relative value is ignored and /tmp/wh2- plus the uid is used, e.g. /tmp/wh2-1000 for uid
    // 1000, created as a folder with mode 0700.
    EXPECT_EQ(folder, "/tmp/wh2-" + std::to_string(geteuid()));
    EXPECT_TRUE(isFolder(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(IsAbsolutePath, SlashBackslashOrDriveColon)
{
    EXPECT_TRUE(isAbsolutePath("/home/a"));
    EXPECT_TRUE(isAbsolutePath("\\share\\a"));
    EXPECT_TRUE(isAbsolutePath("C:\\x.txt"));
    EXPECT_TRUE(isAbsolutePath("c:"));
    EXPECT_FALSE(isAbsolutePath("groups/a.grp"));
    // Only a single letter before the colon counts as a drive, so "c:" is absolute but "ab:c" and
    // ":" are not.
    EXPECT_FALSE(isAbsolutePath("ab:c"));
    EXPECT_FALSE(isAbsolutePath(":"));
    EXPECT_FALSE(isAbsolutePath(""));
}

TEST(MakeFolder, CreatesEveryMissingFolderUserOnly)
{
    TempDir dir;
    const std::string deep = dir.file("a/b/c");
    EXPECT_EQ(MakeFolder(deep), 0u);
    // Every level created gets 0700, not only the last.
    for (const char *made : {"a", "a/b", "a/b/c"}) {
        EXPECT_TRUE(isFolder(dir.file(made))) << made;
        EXPECT_EQ(modeOf(dir.file(made)), 0700u) << made;
    }
    // Doubled and trailing slashes are the same folders.
    EXPECT_EQ(MakeFolder(dir.path() + "//x//y/"), 0u);
    EXPECT_TRUE(isFolder(dir.file("x/y")));
}

TEST(MakeFolder, ExistingFolderOrFileCountsAsSuccess)
{
    TempDir dir;
    // chmod follows mkdir because the umask may have cleared bits of 0755.
    ASSERT_EQ(mkdir(dir.file("there").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("there").c_str(), 0755), 0);
    EXPECT_EQ(MakeFolder(dir.file("there")), 0u);
    EXPECT_EQ(modeOf(dir.file("there")), 0755u); // an existing folder is left as it is
    testing_support::writeFileOrDie(dir.file("plain"), "x");
    // A plain file at the path also returns 0, so the code alone does not tell a file from a
    // folder.
    EXPECT_EQ(MakeFolder(dir.file("plain")), 0u);
}

TEST(MakeFolder, Failures)
{
    EXPECT_EQ(MakeFolder(""), 87u);
    TempDir dir;
    // A file in the middle of the path.
    testing_support::writeFileOrDie(dir.file("plain"), "x");
    // A file anywhere along the path gives 3, however deep the rest goes.
    EXPECT_EQ(MakeFolder(dir.file("plain/sub")), 3u);
    EXPECT_EQ(MakeFolder(dir.file("plain/sub/deeper")), 3u);

    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0500), 0);
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0500), 0);
    if (geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    // 5 when the locked parent refuses the first new folder, and no partial sub is left behind.
    EXPECT_EQ(MakeFolder(dir.file("locked/sub/deeper")), 5u);
    EXPECT_FALSE(isFolder(dir.file("locked/sub")));
}

struct JoinCase {
    const char *name;
    const char *dataFolder;
    const char *file;
    const char *subFolder;
    // capacity counts characters including one for a terminator; chars is the length expected back
    // through the length pointer.
    uint32_t capacity;
    uint32_t rc;
    const char *result; // expected output, also its length is checked in characters
    uint32_t chars;
};

class DataPathJoinTable : public testing::TestWithParam<JoinCase> {
protected:
    // Clears the process-wide data folder so one case cannot leak into later tests.
    void TearDown() override { setDataFolder(""); }
};

TEST_P(DataPathJoinTable, Joins)
{
    const JoinCase &c = GetParam();
    setDataFolder(c.dataFolder);
    // out and length start with junk so failing cases are seen to set them to empty and 0.
    std::string out = "stale";
    uint32_t length = 999;
    EXPECT_EQ(DataPathJoin(&out, c.capacity, &length, c.file, c.subFolder), c.rc);
    EXPECT_EQ(out, c.result);
    EXPECT_EQ(length, c.chars);
}

// Absolute names come back unchanged whatever the sub-folder; an empty data folder still gives a
// leading slash with a sub, as in /groups/a.grp (13), and the bare name without one. In the
// non-ASCII case the result is 14 bytes but 11 characters, so capacity 12 fits and 11 fails.
INSTANTIATE_TEST_SUITE_P(
    Table, DataPathJoinTable,
    testing::Values(JoinCase{"DriveLetterNameUnchanged", "/d", "C:\\x.txt", "groups", kMaxPath, 0, "C:\\x.txt", 8},
                    JoinCase{"DriveLetterNameUnchangedNoSub", "/d", "C:\\x.txt", "", kMaxPath, 0, "C:\\x.txt", 8},
                    JoinCase{"SlashNameUnchanged", "/d", "/abs/f.ini", "ini", kMaxPath, 0, "/abs/f.ini", 10},
                    JoinCase{"BackslashNameUnchanged", "/d", "\\abs", "ini", kMaxPath, 0, "\\abs", 4},
                    JoinCase{"PlainNameUnderGroups", "/home/u/wh", "a.grp", "groups", kMaxPath, 0,
                             "/home/u/wh/groups/a.grp", 23},
                    JoinCase{"NoSubFolder", "/home/u/wh", "a.ini", "", kMaxPath, 0, "/home/u/wh/a.ini", 16},
                    JoinCase{"EmptyDataFolderWithSub", "", "a.grp", "groups", kMaxPath, 0, "/groups/a.grp", 13},
                    JoinCase{"EmptyDataFolderNoSub", "", "a.grp", "", kMaxPath, 0, "a.grp", 5},
                    // capacity keeps room for a terminator: 9 characters need 10.
                    JoinCase{"ExactFit", "/d", "abc", "gr", 10, 0, "/d/gr/abc", 9},
                    JoinCase{"OneOver", "/d", "abc", "gr", 9, 87, "", 0},
                    JoinCase{"AbsoluteExactFit", "/d", "/abc", "gr", 5, 0, "/abc", 4},
                    JoinCase{"AbsoluteOneOver", "/d", "/abc", "gr", 4, 87, "", 0},
                    JoinCase{"ZeroCapacity", "/d", "a", "", 0, 87, "", 0},
                    // Capacities count characters, not bytes: "é" and "€" are one each.
                    JoinCase{"NonAsciiCountsCharacters", "/d\xC3\xA9", "\xE2\x82\xAC.grp", "g", 12, 0,
                             "/d\xC3\xA9/g/\xE2\x82\xAC.grp", 11},
                    JoinCase{"NonAsciiOneOver", "/d\xC3\xA9", "\xE2\x82\xAC.grp", "g", 11, 87, "", 0}),
    [](const testing::TestParamInfo<JoinCase> &info) { return std::string(info.param.name); });

TEST(DataPathJoin, NullArguments)
{
    std::string out;
    uint32_t length = 0;
    // Each null pointer argument gives 87, the sub-folder included.
    EXPECT_EQ(DataPathJoin(nullptr, kMaxPath, &length, "a", ""), 87u);
    EXPECT_EQ(DataPathJoin(&out, kMaxPath, nullptr, "a", ""), 87u);
    EXPECT_EQ(DataPathJoin(&out, kMaxPath, &length, nullptr, ""), 87u);
    EXPECT_EQ(DataPathJoin(&out, kMaxPath, &length, "a", nullptr), 87u);
}

TEST(DataFolder, SetAndReadFromSeveralThreads)
{
    // Both values are long, so a torn read of a shared string would come back as neither.
    const std::string first = "/data/first/folder/with/a/long/enough/name/to/need/the/heap";
    const std::string second = "/data/second/folder/with/a/long/enough/name/to/need/the/heap";
    setDataFolder(first);
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            setDataFolder(i % 2 ? first : second);
    });
    for (int i = 0; i < 2000; ++i) {
        // Each read must return one whole value while the writer keeps swapping them.
        const std::string seen = dataFolder();
        ASSERT_TRUE(seen == first || seen == second) << seen;
    }
    writer.join();
    // Reset so later tests start with no data folder.
    setDataFolder("");
}

} // namespace
