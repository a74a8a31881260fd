/*
 * Tests readWholeFile and writeFileAtomic against real files in a TempDir, checking both the
 * returned codes and what is left on disk. Reads are checked for the byte limit, for binary
 * content, for files that report size 0, and for missing, folder and unreadable paths. Writes are
 * checked for round trips, the mode a new file gets, the mode an existing file keeps, and failures
 * part-way through. Those failures come from a missing folder, a read-only folder, a per-process
 * file-size limit in a forked child, SIGKILL at random moments, and the failWritesAfterForTests
 * hook. Most write tests end by listing the folder to show that no temporary file stayed.
 */
#include "platform/file_io.h"

#include <cerrno>

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using testing_support::modeOf;
using testing_support::readFileOrEmpty;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

namespace {

// Everything in the folder, so a test can see that no temporary file was left behind.
std::vector<std::string> listFolder(const std::string &path)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // Sorted because directory_iterator yields entries in no set order, and the tests compare
    // against fixed vectors.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReadWholeFile, ReadsUpToTheLimit)
{
    TempDir dir;
    const std::string path = dir.file("f.bin");
    // Nine bytes with an embedded NUL and a CR LF pair, so a read that stops at NUL or translates
    // line ends would fail; the explicit length keeps the NUL in the string.
    const std::string content("ab\0cd\r\nef", 9);
    writeFileOrDie(path, content);
    // Starts non-empty so each call is seen to replace out rather than append to it.
    std::string out = "stale";
    EXPECT_EQ(readWholeFile(path, out, 100), 0u);
    EXPECT_EQ(out, content);
    EXPECT_EQ(readWholeFile(path, out, 9), 0u);
    EXPECT_EQ(out, content);
    // A limit equal to the size (9) still succeeds, but one byte less returns 111 with the first 8
    // bytes left in out, so a too-large file is reported yet its prefix is kept.
    EXPECT_EQ(readWholeFile(path, out, 8), 111u);
    EXPECT_EQ(out, content.substr(0, 8));
    // With limit 0 a non-empty file fails and out is emptied, while an empty file with limit 0
    // succeeds below.
    EXPECT_EQ(readWholeFile(path, out, 0), 111u);
    EXPECT_EQ(out, "");

    writeFileOrDie(path, "");
    EXPECT_EQ(readWholeFile(path, out, 0), 0u);
    EXPECT_EQ(out, "");
}

TEST(ReadWholeFile, FilesWhoseSizeIsOnlyAHint)
{
    // /proc files report size 0 yet have content.
    std::string out;
    // Success here shows the reader keeps reading past a reported size of 0; the 1 MiB value only
    // bounds the read.
    EXPECT_EQ(readWholeFile("/proc/self/status", out, 1 << 20), 0u);
    EXPECT_NE(out.find("Name:"), std::string::npos);
}

TEST(ReadWholeFile, Failures)
{
    TempDir dir;
    std::string out = "stale";
    // A missing file returns 2 and clears out; a folder and a file with mode 0 both return 5.
    EXPECT_EQ(readWholeFile(dir.file("missing"), out, 10), 2u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(readWholeFile(dir.path(), out, 10), 5u);
    writeFileOrDie(dir.file("secret"), "x");
    ASSERT_EQ(chmod(dir.file("secret").c_str(), 0), 0);
    // The skip comes after the first checks so those still run as root.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files without permission";
    EXPECT_EQ(readWholeFile(dir.file("secret"), out, 10), 5u);
}

TEST(WriteFileAtomic, RoundTripAndModes)
{
    TempDir dir;
    const std::string path = dir.file("record");
    // i * 7 truncated to char runs through every byte value, NUL included, since 7 is odd.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    EXPECT_EQ(writeFileAtomic(path, big), 0u);
    EXPECT_EQ(readFileOrEmpty(path), big);
    EXPECT_EQ(modeOf(path), 0600u); // a new file is user-only by default

    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Passing 0600 against a file now at 0640 shows the mode argument applies only when the file
    // is created.
    EXPECT_EQ(writeFileAtomic(path, "second", 0600), 0u);
    EXPECT_EQ(readFileOrEmpty(path), "second");
    EXPECT_EQ(modeOf(path), 0640u); // the existing file's mode is kept

    // An empty string still replaces the content, leaving a zero-length file.
    EXPECT_EQ(writeFileAtomic(path, ""), 0u);
    EXPECT_EQ(readFileOrEmpty(path), "");

    EXPECT_EQ(writeFileAtomic(dir.file("shared"), "x", 0644), 0u);
    EXPECT_EQ(modeOf(dir.file("shared")), 0644u);

    // Only the two target names remain, so no write left its temporary behind.
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"record", "shared"}));
}

TEST(WriteFileAtomic, MissingFolderFails)
{
    TempDir dir;
    // Returns 2 and creates nothing in the parent folder, not even a temporary.
    EXPECT_EQ(writeFileAtomic(dir.file("nowhere/f"), "x"), 2u);
    EXPECT_TRUE(listFolder(dir.path()).empty());
}

TEST(WriteFileAtomic, ReadOnlyFolderLeavesOldContent)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    const std::string folder = dir.file("ro");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    writeFileOrDie(folder + "/f", "old");
    // 0500 keeps the folder readable but blocks creating a temporary beside the target, so the
    // write fails with 5 and f keeps "old".
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    EXPECT_EQ(writeFileAtomic(folder + "/f", "new"), 5u);
    EXPECT_EQ(readFileOrEmpty(folder + "/f"), "old");
    EXPECT_EQ(listFolder(folder), std::vector<std::string>{"f"});
}

// A write that fails half-way (here: the file-size limit, which binds root too) must leave
// the old file as it was and no temporary file behind. Run in a child: the limit is per
// process.
TEST(WriteFileAtomic, FailedWriteLeavesOldContentAndNoTemporary)
{
    TempDir dir;
    const std::string path = dir.file("f");
    writeFileOrDie(path, "old content");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignored so that going over RLIMIT_FSIZE makes the write fail with an error instead of
        // killing the child, which would end it by a signal rather than exit 1.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // 4096 bytes is far below the 100000 to be written, so the write fails part-way through.
        limit.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        uint32_t rc = writeFileAtomic(path, std::string(100000, 'n'));
        // _exit skips the destructors the forked child inherited; the exit status carries the
        // result to the parent.
        _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the write should have reported a failure";
    EXPECT_EQ(readFileOrEmpty(path), "old content");
    // Only f is left: the partial temporary did not survive the failed write.
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"f"});
}

// A process killed at any moment while rewriting leaves one whole version, never a mix or a
// short file. The parent reads the file while the child writes, so readers are checked too.
TEST(WriteFileAtomic, KillAtRandomMomentsLeavesAWholeVersion)
{
    TempDir dir;
    const std::string path = dir.file("f");
    const std::string a(200000, 'A');
    const std::string b(333333, 'B');
    ASSERT_EQ(writeFileAtomic(path, a), 0u);
    std::mt19937 random(std::random_device{}());

    // Six rounds, each with a fresh child that is killed after a random number of reads.
    for (int round = 0; round < 6; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            for (uint64_t i = 0;; ++i) {
                // Writes b, a, b, a and so on, so the file keeps switching between 333333 and
                // 200000 bytes and any mix or truncation shows as content equal to neither; exit 2
                // marks a failed write, which the WIFSIGNALED check reports.
                if (writeFileAtomic(path, i % 2 ? a : b) != 0)
                    _exit(2);
                if (i == 0) {
                    (void)!write(ready[1], "r", 1);
                    close(ready[1]);
                }
            }
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1); // the child is in its write loop
        close(ready[0]);
        // Between 1 and 40 reads, so the kill lands at a random point in the child's loop.
        const int reads = std::uniform_int_distribution<int>(1, 40)(random);
        for (int i = 0; i < reads; ++i) {
            const std::string seen = readFileOrEmpty(path);
            ASSERT_TRUE(seen == a || seen == b) << "a reader saw " << seen.size() << " bytes";
        }
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: status " << status;
        const std::string after = readFileOrEmpty(path);
        ASSERT_TRUE(after == a || after == b) << "after the kill: " << after.size() << " bytes";
        // The mode set by the first write survives every rewrite, whenever the kill struck.
        EXPECT_EQ(modeOf(path), 0600u);
    }
}

} // namespace

TEST(WriteFileAtomicDetail, HalfWrittenFileLeavesTheOldOneAndTellsTheErrno)
{
    testing_support::TempDir tmp;
    const std::string path = tmp.file("settings.txt");
    testing_support::writeFileOrDie(path, "old content\n");

    // Arms the test hook with 5 and ENOSPC, so the 4096-byte write fails part-way, returning 112
    // with created true: the temporary existed before the failure.
    platform::failWritesAfterForTests(5, ENOSPC);
    platform::AtomicWriteDetail detail;
    EXPECT_EQ(platform::writeFileAtomic(path, std::string(4096, 'n'), 0600, &detail), 112u);
    // Disarmed straight after the call so later writes in this process are unaffected.
    platform::failWritesAfterForTests(SIZE_MAX, 0);
    EXPECT_TRUE(detail.created);
    EXPECT_EQ(detail.error, ENOSPC);
    EXPECT_EQ(testing_support::readFileOrEmpty(path), "old content\n");

    // Reset so the second case cannot inherit created or error from the first.
    detail = {};
    // Only a nonzero code is required here; the point of the case is ENOENT in detail.error.
    EXPECT_NE(platform::writeFileAtomic(tmp.file("missing/x.txt"), "x", 0600, &detail), 0u);
    EXPECT_FALSE(detail.created) << "no temporary file can be made in a missing folder";
    EXPECT_EQ(detail.error, ENOENT);
}
