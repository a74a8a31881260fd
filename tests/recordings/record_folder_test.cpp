/*
 * Tests the recording-folder helpers: listing a folder by kind with count and name-width limits,
 * dating recording names, resolving record folders against a base path, and telling remote file
 * systems from local ones. The ListingTree fixture builds one temporary tree of folders, files,
 * links, a fifo and recordings that sit on each side of every filter's limits. Each test is
 * table-driven and streams the case's reason or input into the failure message. Listings are
 * compared as sets and by size, so order is free but a repeated name fails.
 */
#include "recordings/record_folder.h"

#include "platform/clock.h"
#include "tests/support/temp_dir.h"
#include "tools/recgen/recgen.h"
#include "tests/support/file_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using recordings::ListRecordingFolder;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Drops the listing's order, since none is promised; the separate size check still catches a name
// listed twice.
std::set<std::string> asSet(const std::vector<std::string> &names)
{
    return {names.begin(), names.end()};
}

void folder(const std::string &path)
{
    fs::create_directories(path);
}

// Writes a sparse file of the given size. A failed ASSERT returns only from this helper, so SetUp
// carries on and later expectations report the missing entry.
void file(const std::string &path, uint64_t size)
{
    ASSERT_EQ(recgen::writeSparseFile(path, "x", size), 0u) << path;
}

// One folder holding every kind of name the filters must tell apart.
class ListingTree : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string root = dir.path() + "/";
        // Names on both sides of each range: the years 2009/2010 and 2049/2050, the wrong lengths
        // 201 and 20100, a non-digit in 2a10, the months 00/12/13, and the days 31/32.
        for (const char *name : {"2009", "2010", "2011", "2049", "2050", "201", "20100", "3010", "2a10", "01", "00",
                                 "12", "13", "1", "1a", "31", "32"})
            folder(root + name);
        file(root + "2012", 10);                  // a file named like a year
        // The relative target resolves inside root, so 2013 points at a real folder but must still
        // be skipped.
        symlink("2010", (root + "2013").c_str()); // a link to a year folder is no folder
        // A link to itself can never be resolved, which the bad-folder test relies on.
        symlink("loop", (root + "loop").c_str());
        // Recordings and events files.
        file(root + "20100512_134501r.whr", 70000);
        // 65,536 and 65,535 bytes bracket the smallest size a recording may have.
        file(root + "20100512_134502r.whr", 65536);
        file(root + "20100512_134503r.whr", 65535);
        file(root + "20100512_134504r.WHR", 65536);       // extension in capitals
        file(root + "20100512_134505r_abcde.whr", 65536); // 26 characters
        file(root + "20100512_134506rx.whr", 65536);      // 21 characters
        folder(root + "20100512_134507r.whr");            // a folder named like a recording
        // Absolute target, so the link is valid; only its type keeps it out.
        symlink((root + "20100512_134501r.whr").c_str(), (root + "20100512_134508r.whr").c_str());
        // A named pipe: a name that fits but is not a regular file.
        mkfifo((root + "20100512_134509r.whr").c_str(), 0600);
        // 64 and 63 bytes bracket the smallest events file.
        file(root + "20100512_134501r.whe", 64);
        file(root + "20100512_134502r.whe", 63);
        file(root + "20100512_134501r.whx", 100000); // companions are never listed
    }

    TempDir dir;
};

// One listing call: kind 1 to 5 picks years, months, days, recordings or events files, as the case
// texts show, and width bounds the name length.
struct ListCase {
    const char *why;
    uint32_t kind;
    uint32_t capacity;
    uint32_t width;
    std::set<std::string> names;
};

TEST_F(ListingTree, EveryKindKeepsOnlyWhatItsFilterAdmits)
{
    // Capacity also bounds the year range: years start at 2010 and run to 2010 + capacity − 1, so
    // 40 gives 2049 and 2 gives 2011. Months use 12 and days 31 in the same way.
    const ListCase cases[] = {
        {"years 2010 to 2049 with capacity 40; 2009, 2050, short, long, non-digit, files and links are not",
         1,
         40,
         6,
         {"2010", "2011", "2049"}},
        {"capacity 2 admits years up to 2011 only", 1, 2, 6, {"2010", "2011"}},
        {"months 1 to 12, two digits exactly", 2, 12, 6, {"01", "12"}},
        {"days 1 to 31, two digits exactly", 3, 31, 6, {"01", "12", "13", "31"}},
        {"recordings: 65,536 bytes and more, 20 or 26 characters, regular files, any case",
         4,
         500,
         28,
         {"20100512_134501r.whr", "20100512_134502r.whr", "20100512_134504r.WHR", "20100512_134505r_abcde.whr"}},
        {"a name that does not fit the entry width is not taken",
         4,
         500,
         21,
         {"20100512_134501r.whr", "20100512_134502r.whr", "20100512_134504r.WHR"}},
        {"events files: 64 bytes and more", 5, 500, 28, {"20100512_134501r.whe"}},
    };
    for (const ListCase &c : cases) {
        std::vector<std::string> names;
        // A return of 0 is success, even when the filter admits nothing.
        EXPECT_EQ(ListRecordingFolder(dir.path(), c.kind, names, c.capacity, c.width), 0u) << c.why;
        EXPECT_EQ(asSet(names), c.names) << c.why;
        EXPECT_EQ(names.size(), c.names.size()) << c.why; // no name twice
    }
}

TEST_F(ListingTree, ListingStopsAtTheCapacity)
{
    std::vector<std::string> names;
    // Four recordings qualify, so a capacity of 2 must cut the listing short.
    ASSERT_EQ(ListRecordingFolder(dir.path(), 4, names, 2, 28), 0u);
    ASSERT_EQ(names.size(), 2u);
    const std::set<std::string> admitted = {"20100512_134501r.whr", "20100512_134502r.whr", "20100512_134504r.WHR",
                                            "20100512_134505r_abcde.whr"};
    // Which two are taken is not fixed; each only has to be one that the filter admits.
    for (const std::string &name : names)
        EXPECT_TRUE(admitted.count(name)) << name;
}

TEST_F(ListingTree, BadArgumentsAndUnreadableFolders)
{
    // Starts non-empty to show that every call, failing or not, leaves the output vector empty.
    std::vector<std::string> names{"left over"};
    struct Case {
        const char *why;
        std::string folder;
        // rc is the exact code the call must return. Bad arguments give 87, while a missing path
        // or a file counts as an empty listing and returns 0.
        uint32_t kind, capacity, width, rc;
    } cases[] = {
        {"empty folder", "", 1, 40, 6, 87},
        {"capacity 0", dir.path(), 1, 0, 6, 87},
        {"entry width 0", dir.path(), 1, 40, 0, 87},
        {"kind 0", dir.path(), 0, 40, 6, 87},
        {"kind 6", dir.path(), 6, 40, 6, 87},
        {"a folder that is not there lists nothing", dir.path() + "/gone", 1, 40, 6, 0},
        {"a file is no folder", dir.path() + "/2012", 1, 40, 6, 0},
        {"a link loop cannot be looked into", dir.path() + "/loop", 1, 40, 6, 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ListRecordingFolder(c.folder, c.kind, names, c.capacity, c.width), c.rc) << c.why;
        EXPECT_TRUE(names.empty()) << c.why;
    }
    // Mode 0300 keeps write and search but takes away read, so the listing itself fails with 5.
    // Mode 0700 is restored so the temporary folder can be removed.
    if (geteuid() != 0) { // root reads any folder
        chmod(dir.path().c_str(), 0300);
        EXPECT_EQ(ListRecordingFolder(dir.path(), 1, names, 40, 6), 5u);
        chmod(dir.path().c_str(), 0700);
    }
}

using testing_support::utcFileTime;

// Only 20-character names get a date. The year must be from 2009 to 2040, and the date and time
// must exist on the calendar, leap days included. The separator at index 8 and the letter after
// the time are not checked.
TEST(RecordingName, DatesOnlyRealDatesInTheRecorderYears)
{
    struct Case {
        const char *name;
        // nullopt means the name has no usable date.
        std::optional<uint64_t> time;
    } cases[] = {
        {"20100512_134501r.whr", utcFileTime(2010, 5, 12, 13, 45, 1)},
        {"20100512_134501E.whr", utcFileTime(2010, 5, 12, 13, 45, 1)}, // excerpts are dated too
        {"20090101-000000r.whr", utcFileTime(2009, 1, 1, 0, 0, 0)},    // separator not examined
        {"20401231_235959r.whr", utcFileTime(2040, 12, 31, 23, 59, 59)},
        {"20120229_120000r.whr", utcFileTime(2012, 2, 29, 12, 0, 0)},
        {"20410101_000000r.whr", std::nullopt}, // past 2040
        {"20500101_000000r.whr", std::nullopt},
        {"19990101_000000r.whr", std::nullopt}, // before 2009
        {"20101301_000000r.whr", std::nullopt}, // 13th month
        {"20100001_000000r.whr", std::nullopt},
        {"20100532_000000r.whr", std::nullopt},
        {"20110229_000000r.whr", std::nullopt}, // no 29 February in 2011
        {"20100431_000000r.whr", std::nullopt},
        {"20100512_240000r.whr", std::nullopt},
        {"20100512_126000r.whr", std::nullopt},
        {"20100512_125960r.whr", std::nullopt},
        {"2010O512_134501r.whr", std::nullopt}, // a letter O
        {"2010 512_134501r.whr", std::nullopt},
        {"20100512_134501r_abcde.whr", std::nullopt}, // 26 characters are never dated
        {"20100512_134501.whr", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recordings::dateRecordingName(c.name), c.time) << c.name;
    // The letter after the time decides, in either case.
    EXPECT_TRUE(recordings::isExcerptName("20100512_134501E.whr"));
    EXPECT_TRUE(recordings::isExcerptName("20100512_134501e.whr"));
    EXPECT_FALSE(recordings::isExcerptName("20100512_134501r.whr"));
    // Only the final character is replaced; the folder part stays as it is.
    EXPECT_EQ(recordings::withLastCharacter("/r/20100512_134501r.whr", '*'), "/r/20100512_134501r.wh*");
}

TEST(RecordFolder, ResolvesAgainstTheGroupBasePath)
{
    struct Case {
        // Expected results use forward slashes and end in exactly one slash. An empty result means
        // no folder could be formed.
        const char *folder, *base, *result;
    } cases[] = {
        {"gate", "/srv/rec", "/srv/rec/gate/"},
        {"gate/", "/srv/rec/", "/srv/rec/gate/"},
        {"gate\\cam1", "D:\\recordings", "D:/recordings/gate/cam1/"},
        {"/abs/gate", "/srv/rec", "/abs/gate/"},
        {"\\abs\\gate\\", "", "/abs/gate/"},
        {"E:\\gate", "", "E:/gate/"},
        {"gate", "", ""}, // relative without a base path
        {"", "/srv/rec", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recordings::resolveRecordFolder(c.folder, c.base), c.result) << c.folder << " on " << c.base;
}

TEST(RemoteFolder, NetworkAndDiscFileSystemsAreRemote)
{
    struct Case {
        uint64_t magic;
        const char *type;
        bool remote;
    } cases[] = {
        {0x6969, "nfs4", true},           {0xFF534D42, "cifs", true},
        {0xFE534D42, "smb3", true},       {0x517B, "smbfs", true},
        {0x01021997, "9p", true},         {0x9660, "iso9660", true},
        {0x65735546, "fuse.sshfs", true}, {0x65735546, "fuse.rclone", true},
        {0x65735546, "fuseblk", false},   {0x65735546, "fuse.mergerfs", false},
        {0xEF53, "ext4", false},          {0x01021994, "tmpfs", false},
        {0x9123683E, "btrfs", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recordings::isRemoteFileSystem(c.magic, c.type), c.remote) << c.type;

    TempDir dir;
    // Two leading separators, of either kind or mixed, mark a network path without touching the
    // file system.
    EXPECT_TRUE(recordings::isRemoteFolder("//server/share/gate/"));
    EXPECT_TRUE(recordings::isRemoteFolder("\\\\server\\share\\gate\\"));
    EXPECT_TRUE(recordings::isRemoteFolder("/\\server/share/"));
    // A local folder, and one not made yet below it (its file system decides).
    EXPECT_FALSE(recordings::isRemoteFolder(dir.path() + "/"));
    EXPECT_FALSE(recordings::isRemoteFolder(dir.path() + "/not/yet/there/"));
}

} // namespace
