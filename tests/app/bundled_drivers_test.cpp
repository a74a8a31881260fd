/*
 * Tests how bundled camera drivers are copied from an installation folder into the user's cameras
 * folder, and how that installation folder is found from the program's path. Each fixture test
 * builds both folders under a fresh temporary directory, puts entries in them and calls
 * installBundledDrivers through install(). It then checks the report's copied names and log lines
 * against what the user folder holds. The cases cover first and repeated runs, user entries that
 * must be kept, installed entries that are not plain readable files, missing or misplaced folders,
 * an overlong log line, and the layout rule of bundledDriverFolder.
 */
#include "app/bundled_drivers.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing_support::readFileOrEmpty;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

// An installation (<tmp>/usr/lib/wardhouse2/cameras) and a user's cameras folder.
class BundledDriversTest : public testing::Test {
protected:
    // Both folders exist before each test. A test that needs one missing removes it itself, as the
    // missing-folder test does with m_cameras.
    BundledDriversTest()
    {
        fs::create_directories(m_bundled);
        fs::create_directories(m_cameras);
    }

    std::string bundled(const std::string &name) const { return m_bundled + "/" + name; }
    std::string user(const std::string &name) const { return m_cameras + "/" + name; }
    // Runs the copy with the fixture's pair of folders; tests that need other folders call
    // installBundledDrivers directly.
    app::BundledDriverReport install() const { return app::installBundledDrivers(m_bundled, m_cameras); }

    // Names in the user's folder, sorted so comparisons do not depend on the order the directory
    // iterator yields them. The throwing directory_iterator is used, so a missing m_cameras throws
    // here.
    std::vector<std::string> userFolder() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(m_cameras))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // m_tmp is declared before the two paths so it is built first: members initialize in
    // declaration order, and both paths call m_tmp.path().
    TempDir m_tmp;
    const std::string m_bundled = m_tmp.path() + "/usr/lib/wardhouse2/cameras";
    const std::string m_cameras = m_tmp.path() + "/data/cameras";
};

// Puts each log line on its own line. It is used to show a whole report in a failure message, or
// to search across all lines at once.
std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &line : lines)
        all += line + "\n";
    return all;
}

TEST_F(BundledDriversTest, FirstRunCopiesEveryDriverThenASecondRunLeavesTheUsersChangedCopyAlone)
{
    writeFileOrDie(bundled("jpgfeed.so"), "installed jpgfeed");
    writeFileOrDie(bundled("rtspfeed.so"), "installed rtspfeed");
    // README, with no .so ending, and .hidden.so, with a leading dot, are both expected to be
    // passed over: only the two drivers arrive.
    writeFileOrDie(bundled("README"), "not a driver");
    writeFileOrDie(bundled(".hidden.so"), "not ours to copy");

    const app::BundledDriverReport first = install();
    EXPECT_EQ(first.copied, (std::vector<std::string>{"jpgfeed.so", "rtspfeed.so"}));
    EXPECT_EQ(userFolder(), (std::vector<std::string>{"jpgfeed.so", "rtspfeed.so"}))
        << "nothing else arrives, and no temporary file is left behind";
    EXPECT_EQ(readFileOrEmpty(user("jpgfeed.so")), "installed jpgfeed");
    // The & 0777 drops the file-type bits of the mode so only permission bits are compared: owner
    // read, write and execute, and nothing for group or others.
    EXPECT_EQ(testing_support::modeOf(user("jpgfeed.so")) & 0777, 0700u) << "user-only, as the data folder";
    // One log line per copied driver.
    ASSERT_EQ(first.logLines.size(), 2u);
    EXPECT_EQ(first.logLines[0], "<><>: Camera driver jpgfeed.so copied from the installation <" + m_bundled + ">");

    // The user replaces the driver and one is removed: the changed one stays, the missing one
    // comes back.
    writeFileOrDie(user("jpgfeed.so"), "the user's own build");
    // Second run: the replaced jpgfeed.so differs from the installed one yet is kept, while the
    // removed rtspfeed.so is copied again.
    fs::remove(user("rtspfeed.so"));
    const app::BundledDriverReport second = install();
    EXPECT_EQ(readFileOrEmpty(user("jpgfeed.so")), "the user's own build");
    EXPECT_EQ(second.copied, std::vector<std::string>{"rtspfeed.so"});

    // With both names present again, a third run copies nothing and reports nothing.
    const app::BundledDriverReport third = install();
    EXPECT_TRUE(third.copied.empty());
    EXPECT_TRUE(third.logLines.empty()) << joined(third.logLines) << "an ordinary start says nothing";
}

// Whatever the user has under the driver's name is theirs: it is never replaced, and nothing
// is put beside it under another spelling.
struct UserEntry {
    // label names the test instance, name is the entry made in the user's folder, why is the
    // failure message, and make creates the entry at the given path.
    const char *label;
    const char *name;
    const char *why;
    void (*make)(const std::string &path);
};

// other_case differs from the driver's name only in letter case, so a case-insensitive match must
// count as the driver being present. The other three rows use the exact name.
const UserEntry kUserEntries[] = {
    {"empty_file", "jpgfeed.so", "an empty file of the name is still the user's",
     [](const std::string &p) { writeFileOrDie(p, ""); }},
    {"other_case", "JpgFeed.SO", "the loader matches names ignoring case: this is the driver it loads",
     [](const std::string &p) { writeFileOrDie(p, "user's"); }},
    {"dangling_link", "jpgfeed.so", "a link, even one to nothing, is the user's choice",
     [](const std::string &p) { fs::create_symlink("/nonexistent/jpgfeed.so", p); }},
    {"folder", "jpgfeed.so", "a folder in the way is left as it is (the loader then names the failure)",
     [](const std::string &p) { fs::create_directory(p); }},
};

class UserEntryTest : public BundledDriversTest, public testing::WithParamInterface<UserEntry> {};

TEST_P(UserEntryTest, IsKeptAndTheDriverIsNotCopied)
{
    writeFileOrDie(bundled("jpgfeed.so"), "installed jpgfeed");
    // Builds the user's entry before the run, then snapshots the folder so any entry that is
    // added, removed or replaced shows as a difference.
    GetParam().make(user(GetParam().name));
    const std::vector<std::string> before = userFolder();

    const app::BundledDriverReport report = install();
    EXPECT_TRUE(report.copied.empty());
    EXPECT_EQ(userFolder(), before) << GetParam().why;
    EXPECT_TRUE(report.logLines.empty()) << joined(report.logLines) << "the user's entry is no fault";
}

// The instance name is the row's label, so labels must stay unique and made only of name
// characters.
INSTANTIATE_TEST_SUITE_P(BundledDrivers, UserEntryTest, testing::ValuesIn(kUserEntries),
                         [](const testing::TestParamInfo<UserEntry> &info) { return std::string(info.param.label); });

TEST_F(BundledDriversTest, OddInstalledEntriesAreNamedInALineAndTheOthersStillCopied)
{
    writeFileOrDie(bundled("good.so"), "a driver");
    // Four refusals sit beside one good driver: a folder, a link whose target does not exist, a
    // named pipe and an oversized file.
    fs::create_directory(bundled("folder.so"));
    fs::create_symlink(bundled("gone.so.real"), bundled("gone.so"));
    ASSERT_EQ(::mkfifo(bundled("pipe.so").c_str(), 0600), 0) << "a pipe is never opened: it would block";
    {
        // A sparse file one byte past the limit: refused without filling the disk.
        writeFileOrDie(bundled("huge.so"), "");
        // kMaxBundledDriverBytes + 1 is the smallest refused size; resize_file extends the empty
        // file without writing its bytes.
        fs::resize_file(bundled("huge.so"), app::kMaxBundledDriverBytes + 1);
    }

    const app::BundledDriverReport report = install();
    EXPECT_EQ(report.copied, std::vector<std::string>{"good.so"});
    EXPECT_EQ(userFolder(), std::vector<std::string>{"good.so"});
    const std::string lines = joined(report.logLines);
    // Searches the joined text for fragments, so the path between them need not be spelt out. Each
    // refusal names its entry and a reason with its code.
    for (const char *want :
         {"Camera driver folder.so not copied from the installation: <" /* ... */, "is not a file (rc= 5 (0x5))",
          "Camera driver gone.so not copied from the installation: <", "cannot be read (rc= 2 (0x2))",
          "Camera driver pipe.so not copied", "Camera driver huge.so not copied from the installation: <",
          "is larger than 64 MiB (rc= 111 (0x6F))"})
        EXPECT_NE(lines.find(want), std::string::npos) << want << "\n" << lines;
    // Five lines: the copied good.so gives one line, as copies do in the first test, and each of
    // the four refused entries gives one.
    EXPECT_EQ(report.logLines.size(), 5u) << lines;
}

// The last character of text is complete UTF-8.
bool endsOnACharacter(const std::string &text)
{
    // Walks back over trailing continuation bytes (10xxxxxx) to the first byte that is not one,
    // then checks that its lead pattern wants exactly that many. For text ending C3 A9 the walk
    // counts 1 and C3 wants 1, so the result is true; text ending on C3 alone counts 0 against 1,
    // so false.
    size_t continuation = 0;
    for (size_t i = text.size(); i > 0; --i) {
        const unsigned char c = static_cast<unsigned char>(text[i - 1]);
        if ((c & 0xC0) != 0x80) {
            // An ASCII byte wants no continuation, 110xxxxx wants one, 1110xxxx two, and any other
            // lead three.
            const size_t want = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
            return continuation == want;
        }
        ++continuation;
    }
    // Empty text counts as complete; text made only of continuation bytes does not.
    return continuation == 0;
}

TEST_F(BundledDriversTest, AMissingFolderOnEitherSideIsOneLineAndNothingElse)
{
    writeFileOrDie(bundled("jpgfeed.so"), "installed jpgfeed");

    // With the cameras folder gone, the run gives one line and copies nothing.
    fs::remove_all(m_cameras);
    app::BundledDriverReport report = install();
    ASSERT_EQ(report.logLines.size(), 1u);
    EXPECT_EQ(report.logLines[0], "<><>: Camera drivers not copied from the installation: the cameras folder <" +
                                      m_cameras + "> is missing (rc= 2 (0x2))");

    // A plain file in the folder's place is reported under a different code and left unchanged.
    writeFileOrDie(m_cameras, "a file where the folder should be");
    report = install();
    ASSERT_EQ(report.logLines.size(), 1u);
    EXPECT_NE(report.logLines[0].find("is missing (rc= 3 (0x3))"), std::string::npos) << report.logLines[0];
    EXPECT_EQ(readFileOrEmpty(m_cameras), "a file where the folder should be");

    // Here the installation folder is absent while the target exists, so the listing step is what
    // fails.
    report = app::installBundledDrivers(m_tmp.path() + "/nowhere", m_tmp.path());
    ASSERT_EQ(report.logLines.size(), 1u);
    EXPECT_NE(report.logLines[0].find("cannot be listed (rc= 2 (0x2))"), std::string::npos) << report.logLines[0];

    // A path longer than a log line takes: the line is cut to 511 bytes, never inside a character.
    std::string accents;
    // Each é is two bytes, so each accented component is 240 bytes and the path passes 480 bytes,
    // pushing the line past its limit.
    for (int i = 0; i < 120; ++i)
        accents += "\xC3\xA9";
    report = app::installBundledDrivers(m_bundled, m_tmp.path() + "/" + accents + "/" + accents + "/cameras");
    ASSERT_EQ(report.logLines.size(), 1u);
    // The range allows 510 for when byte 511 would be the first byte of an é; the cut then leaves
    // that byte out.
    EXPECT_GE(report.logLines[0].size(), 510u);
    EXPECT_LE(report.logLines[0].size(), 511u);
    EXPECT_TRUE(endsOnACharacter(report.logLines[0])) << report.logLines[0];
}

// bundledDriverFolder is expected to return the cameras folder only for an absolute program path
// in a bin folder whose sibling lib holds that folder as a directory. Every other case gives an
// empty string.
TEST(BundledDriverFolder, IsBesideAnInstalledProgramOnly)
{
    TempDir tmp;
    fs::create_directories(tmp.file("usr/lib/wardhouse2/cameras"));
    fs::create_directories(tmp.file("usr/bin"));
    // The build tree: the driver sits in a folder of its own, with no installation layout.
    fs::create_directories(tmp.file("build/drivers/jpgfeed"));
    writeFileOrDie(tmp.file("build/drivers/jpgfeed/jpgfeed.so"), "built");
    // Under opt the name is in place but is a file, so its row expects an empty result.
    fs::create_directories(tmp.file("opt/lib/wardhouse2"));
    writeFileOrDie(tmp.file("opt/lib/wardhouse2/cameras"), "a file, not a folder");

    struct Row {
        std::string program;
        std::string folder;
        const char *why;
    } rows[] = {
        {tmp.file("usr/bin/tpwh2"), tmp.file("usr/lib/wardhouse2/cameras"),
         "installed: <prefix>/bin beside <prefix>/lib"},
        {tmp.file("usr/bin/../bin/tpwh2"), tmp.file("usr/lib/wardhouse2/cameras"), "spelt the long way round"},
        {tmp.file("build/app/tpwh2"), "", "the build tree bundles nothing"},
        {tmp.file("opt/bin/tpwh2"), "", "the name is there but is no folder"},
        {"tpwh2", "", "a relative program path is not trusted"},
        {"", "", "no program path"},
    };
    // Each row prints its reason on failure, and EXPECT keeps going, so one bad row does not hide
    // the others.
    for (const Row &row : rows)
        EXPECT_EQ(app::bundledDriverFolder(row.program), row.folder) << row.why;
}

} // namespace
