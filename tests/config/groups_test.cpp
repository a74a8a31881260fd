/*
 * These tests pin down the group-file code by its results: raw bytes go through
 * SettingsText::parse into parseGroupText, which fills a GroupRecord and returns a status code,
 * and formatGroupText and writeGroupFile turn a record back into text that must read back the
 * same. Beside that path they cover the camera-window text ("*cw=count:list"), the list of open
 * groups that pairs each file name with the latest "*" line, the cleaning of typed names and
 * keep-days values, and the GroupSlots table. GroupSlotsTest points the data folder at a temporary
 * directory before each test and clears it afterwards, because isOpen resolves names against that
 * folder.
 */
#include "config/groups.h"

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/utf.h"
#include "tests/support/temp_dir.h"
#include "tests/support/seeds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using config::GroupRecord;
using testing_support::readFileOrEmpty;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

// Runs the bytes through SettingsText and then parseGroupText, stores the status through rc, and
// returns the record even when parsing fails; rc must point to a valid variable.
GroupRecord parse(std::string_view bytes, uint32_t *rc)
{
    config::SettingsText text;
    text.parse(bytes);
    GroupRecord record;
    *rc = config::parseGroupText(text, record);
    return record;
}

// Reduces the cameras to their template file names, in order, so a whole camera list can be
// compared in one expectation.
std::vector<std::string> templateFiles(const GroupRecord &record)
{
    std::vector<std::string> out;
    for (const config::GroupCamera &camera : record.cameras)
        out.push_back(camera.templateFile);
    return out;
}

// Smallest header that parses: an f line, an identifier in 16 hex digits and a name; most cases
// append their lines to it.
constexpr const char *kHead = "f:\ni:01cb7b2f5a3e4c00\nn:Front\n";

// The expected rc is always checked; the other fields are checked only when rc is 0.
struct ReadCase {
    const char *name;
    std::string text;
    uint32_t rc;
    uint32_t keepDays;
    std::string groupName;
    std::string basePath;
    std::vector<std::string> cameras;
};

class GroupReadTable : public testing::TestWithParam<ReadCase> {};

// A nonzero rc ends the case early, so the failure rows only need a correct rc.
TEST_P(GroupReadTable, Reads)
{
    const ReadCase &c = GetParam();
    uint32_t rc = 0;
    const GroupRecord record = parse(c.text, &rc);
    ASSERT_EQ(rc, c.rc);
    if (rc != 0)
        return;
    // Every row that should succeed carries kHead's identifier, in either letter case, so the
    // identifier is compared against one constant here.
    EXPECT_EQ(record.identifier, 0x01cb7b2f5a3e4c00u);
    EXPECT_EQ(record.keepDays, c.keepDays);
    EXPECT_EQ(record.name, c.groupName);
    EXPECT_EQ(record.basePath, c.basePath);
    EXPECT_EQ(templateFiles(record), c.cameras);
}

// Builds kHead plus 26 t lines, cam1.txt to cam26.txt, one more than the 25 that the
// only_25_cameras row expects to be kept.
std::string twentySixCameras()
{
    std::string text = kHead;
    for (int i = 1; i <= 26; ++i)
        text += "t:cam" + std::to_string(i) + ".txt\n";
    return text;
}

// Expected list cam1.txt to camN.txt, matching the first n lines of twentySixCameras.
std::vector<std::string> firstCameras(int n)
{
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i)
        out.push_back("cam" + std::to_string(i) + ".txt");
    return out;
}

// The rows show that x values outside 0..3650 or not numeric read as 0, and that a second n, i, p
// or x line, a missing f or n line, or an empty file give 9101. Keys match in any case, "=" works
// like ":", CR LF endings and comment lines are accepted, backslashes become slashes, and empty t
// lines are skipped. The last argument names each test after its row, so the row names must stay
// unique.
INSTANTIATE_TEST_SUITE_P(
    Files, GroupReadTable,
    testing::Values(
        // The example file as the program writes it.
        ReadCase{"written_form",
                 std::string(kHead) + "p:/srv/rec\nx:30\nt:gate.txt\nt:yard.txt\n",
                 0,
                 30,
                 "Front",
                 "/srv/rec",
                 {"gate.txt", "yard.txt"}},
        ReadCase{"no_x_keeps_nothing", std::string(kHead) + "t:gate.txt\n", 0, 0, "Front", "", {"gate.txt"}},
        ReadCase{"x_5000_becomes_0", std::string(kHead) + "x:5000\n", 0, 0, "Front", "", {}},
        ReadCase{"x_negative_becomes_0", std::string(kHead) + "x:-5\n", 0, 0, "Front", "", {}},
        ReadCase{"x_3650_is_the_most", std::string(kHead) + "x:3650\n", 0, 3650, "Front", "", {}},
        ReadCase{"x_not_a_number_is_0", std::string(kHead) + "x:often\n", 0, 0, "Front", "", {}},
        ReadCase{"two_n_lines", std::string(kHead) + "n:Back\n", 9101, 0, "", "", {}},
        ReadCase{"no_n_line", "f:\ni:1\n", 9101, 0, "", "", {}},
        ReadCase{"no_f_line", "i:01cb7b2f5a3e4c00\nn:Front\n", 9101, 0, "", "", {}},
        ReadCase{"two_i_lines", std::string(kHead) + "i:5\n", 9101, 0, "", "", {}},
        ReadCase{"two_p_lines", std::string(kHead) + "p:/a\np:/b\n", 9101, 0, "", "", {}},
        ReadCase{"two_x_lines", std::string(kHead) + "x:1\nx:2\n", 9101, 0, "", "", {}},
        ReadCase{"empty_file", "", 9101, 0, "", "", {}},
        // Lines after an end line are not seen, so the second "n" does not count.
        ReadCase{"end_line_stops",
                 std::string(kHead) + "t:a.txt\nEND of group\nn:Back\nt:b.txt\n",
                 0,
                 0,
                 "Front",
                 "",
                 {"a.txt"}},
        ReadCase{"backslashes_become_slashes",
                 std::string(kHead) + "p:D:\\rec\\front\nt:sub\\gate.txt\n",
                 0,
                 0,
                 "Front",
                 "D:/rec/front",
                 {"sub/gate.txt"}},
        ReadCase{"empty_t_skipped_and_trimmed",
                 std::string(kHead) + "t:\nt:   \nt:  yard.txt  \n",
                 0,
                 0,
                 "Front",
                 "",
                 {"yard.txt"}},
        ReadCase{"only_25_cameras", twentySixCameras(), 0, 0, "Front", "", firstCameras(25)},
        // The name keeps its blanks; it is cut to 63 characters.
        ReadCase{"name_not_trimmed", "f:\ni:01cb7b2f5a3e4c00\nn:  Front  \n", 0, 0, "  Front  ", "", {}},
        ReadCase{"name_cut_to_63",
                 "f:\ni:01cb7b2f5a3e4c00\nn:" + std::string(70, 'N') + "\n",
                 0,
                 0,
                 std::string(63, 'N'),
                 "",
                 {}},
        ReadCase{"keys_any_case_and_equals_crlf",
                 "F=\r\nI=01CB7B2F5A3E4C00\r\nN=Front\r\nX=7\r\nT=gate.txt\r\n",
                 0,
                 7,
                 "Front",
                 "",
                 {"gate.txt"}},
        ReadCase{
            "comments_and_indents", "# group\n\tf:\n i:ignored\ni:01cb7b2f5a3e4c00\nn:Front\n", 0, 0, "Front", "", {}}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// rc starts at 1, so the test cannot pass if parse never stores a status. An identifier of 0 is
// replaced by the current file time, so it must fall between the two readings taken around the
// parse.
TEST(GroupRead, ZeroIdentifierTakesTheCurrentTime)
{
    const uint64_t before = platform::fileTimeNow();
    uint32_t rc = 1;
    const GroupRecord record = parse("f:\ni:0\nn:Front\n", &rc);
    const uint64_t after = platform::fileTimeNow();
    ASSERT_EQ(rc, 0u);
    EXPECT_GE(record.identifier, before);
    EXPECT_LE(record.identifier, after);
}

// FF FE marks little-endian UTF-16. The record keeps that flag in utf16, and the name is expected
// back in UTF-8, where the ü of "Grün" is the two bytes C3 BC.
TEST(GroupRead, Utf16FileWithByteOrderMark)
{
    const std::u16string text = u"f:\r\ni:00000000000000ff\r\nn:Gr\u00fcn\r\nt:gate.txt\r\n";
    const std::string bytes = "\xFF\xFE" + platform::utf16ToLeBytes(text);
    uint32_t rc = 1;
    const GroupRecord record = parse(bytes, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_TRUE(record.utf16);
    EXPECT_EQ(record.identifier, 0xffu);
    EXPECT_EQ(record.name, "Gr\xC3\xBCn");
    EXPECT_EQ(templateFiles(record), std::vector<std::string>{"gate.txt"});
}

TEST(GroupRead, HandEditedOddities)
{
    // rc is reused: each parse overwrites it before the next expectation.
    uint32_t rc = 1;
    // A byte-order mark followed by an odd number of bytes: the last byte is dropped.
    parse(std::string("\xFF\xFE") + "f\0:\0\n\0x", &rc);
    // After the mark come seven bytes, f \0 : \0 \n \0 x. The lone x is dropped, leaving the text
    // "f:\n" with no i or n line, hence 9101.
    EXPECT_EQ(rc, 9101u);
    // A NUL byte ends its line: the rest of that line is not seen.
    GroupRecord record = parse(std::string("f:\ni:1\nn:Fr\0ont\nt:a\0.txt\n", 25), &rc);
    // The explicit length 25 covers the whole literal, including both NUL bytes. Without it the
    // string would end at the first NUL.
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(record.name, "Fr");
    EXPECT_EQ(templateFiles(record), std::vector<std::string>{"a"});
    // A line far longer than the line buffer: its later pieces are lines of their own, and a
    // piece that starts with a key counts.
    const std::string longLine = "t:" + std::string(259, 'a') + "n:Again\n";
    // The first piece holds "t:" plus 259 characters, so "n:Again" begins the next piece and
    // counts as a second n line, giving 9101.
    parse(std::string(kHead) + longLine, &rc);
    EXPECT_EQ(rc, 9101u);
    // Here the pieces after the first start with 'b', not with a key, so they add nothing, and
    // only one camera of 259 characters remains.
    record = parse(std::string(kHead) + "t:" + std::string(5000, 'b') + "\n", &rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(record.cameras.size(), 1u);
    EXPECT_EQ(record.cameras[0].templateFile, std::string(259, 'b'));
    // Invalid UTF-8 becomes U+FFFD and is kept within the capacity in characters.
    record = parse(std::string(kHead) + "p:\xFF\xFE\xFD\n", &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(platform::utf8Length(record.basePath), 3u);
}

// A missing file, a directory and a file with mode 0 all give 2. The mode-0 check is skipped when
// running as root, because root can still open that file.
TEST(GroupFile, UnreadableFilesGive2)
{
    TempDir dir;
    GroupRecord record;
    EXPECT_EQ(config::readGroupFile(dir.file("missing.txt"), record), 2u);
    EXPECT_EQ(config::readGroupFile(dir.path(), record), 2u); // a folder
    if (geteuid() != 0) {
        writeFileOrDie(dir.file("locked.txt"), kHead);
        ASSERT_EQ(chmod(dir.file("locked.txt").c_str(), 0), 0);
        EXPECT_EQ(config::readGroupFile(dir.file("locked.txt"), record), 2u);
    }
}

// Camera entries are {slot, template file, window}. The first camera is unloaded
// (kNoTemplateSlot); the second sits in slot 3 with window 2.
GroupRecord exampleRecord()
{
    GroupRecord record;
    record.identifier = 0x01cb7b2f5a3e4c00u;
    record.name = "Front";
    record.basePath = "/srv/recordings";
    record.keepDays = 30;
    record.cameras = {{config::kNoTemplateSlot, "gate.txt", 0}, {3, "sub/yard.txt", 2}};
    return record;
}

// The file is written with lines in the order f, i, n, p, x, t, the identifier as 16 lowercase hex
// digits, and mode 0600; it is then read back field by field.
TEST(GroupFile, WrittenFormAndRoundTrip)
{
    TempDir dir;
    const std::string path = dir.file("front.txt");
    GroupRecord record = exampleRecord();
    // The third argument is the identifier that gets written; formatGroupText(record, 1) below
    // shows it is used instead of record.identifier.
    ASSERT_EQ(config::writeGroupFile(path, record, record.identifier), 0u);
    EXPECT_EQ(readFileOrEmpty(path),
              "f:\ni:01cb7b2f5a3e4c00\nn:Front\np:/srv/recordings\nx:30\nt:gate.txt\nt:sub/yard.txt\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    GroupRecord back;
    ASSERT_EQ(config::readGroupFile(path, back), 0u);
    EXPECT_EQ(back.identifier, record.identifier);
    EXPECT_EQ(back.name, record.name);
    EXPECT_EQ(back.basePath, record.basePath);
    EXPECT_EQ(back.keepDays, record.keepDays);
    EXPECT_EQ(templateFiles(back), templateFiles(record));
}

TEST(GroupFile, FieldsCannotAddLinesOrOverflowTheLineBuffer)
{
    GroupRecord record = exampleRecord();
    record.name = "Front\nn:Second";
    record.basePath = "/srv\r\nx:9";
    record.cameras = {{config::kNoTemplateSlot, "/" + std::string(400, 'c'), 0}};
    // The name is cut at its newline and the path at its CR, so neither can add an n or x line.
    // The template is cut to "/" plus 258 characters, 259 in all, which fits one line piece when
    // read again.
    const std::string text = config::formatGroupText(record, 1);
    EXPECT_EQ(text, "f:\ni:0000000000000001\nn:Front\np:/srv\nx:30\nt:/" + std::string(258, 'c') + "\n");
    config::SettingsText reread;
    reread.parse(text);
    GroupRecord back;
    ASSERT_EQ(config::parseGroupText(reread, back), 0u);
    EXPECT_EQ(back.cameras.size(), 1u);
}

// The old file has CR LF endings and a comment, so any rewrite would change its bytes.
TEST(GroupFile, FailedWriteLeavesTheOldFileByteIdentical)
{
    TempDir dir;
    const std::string path = dir.file("front.txt");
    const std::string old = "f:\r\ni:0000000000000001\r\nn:Old\r\n# hand-written comment\r\n";
    writeFileOrDie(path, old);
    GroupRecord record = exampleRecord();
    // Arms the platform layer to fail writes with ENOSPC after the count 10. It is disarmed on the
    // next line but one, before any expectation runs, so later tests write normally.
    platform::failWritesAfterForTests(10, ENOSPC);
    const uint32_t rc = config::writeGroupFile(path, record, record.identifier);
    platform::failWritesAfterForTests(SIZE_MAX, 0);
    // The return code is the errno of the failed write. The directory must hold only the old file,
    // so the temporary file was removed.
    EXPECT_EQ(rc, static_cast<uint32_t>(ENOSPC));
    EXPECT_EQ(readFileOrEmpty(path), old);
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "the temporary file must be gone";
}

// camWins is the number of windows available; wishes is the expected window per camera position,
// with 0 meaning none.
struct CamWinCase {
    const char *name;
    const char *text;
    uint32_t camWins;
    std::vector<uint32_t> wishes;
};

// A count of 99 is capped at kCamerasPerGroup, so only the first position gets 7 and the rest stay
// 0.
std::vector<uint32_t> cappedWishes()
{
    std::vector<uint32_t> wishes(config::kCamerasPerGroup, 0);
    wishes[0] = 7;
    return wishes;
}

class CamWinTable : public testing::TestWithParam<CamWinCase> {};

TEST_P(CamWinTable, Parses)
{
    const CamWinCase &c = GetParam();
    // The result has one entry per counted position; for example, "*cw=2:3,5" with only 4 windows
    // gives {3, 0}, because 5 is out of range.
    EXPECT_EQ(config::parseCamWinText(c.text, c.camWins), c.wishes);
}

INSTANTIATE_TEST_SUITE_P(Texts, CamWinTable,
                         testing::Values(CamWinCase{"two_wishes", "*cw=2:3,5", 25, {3, 5}},
                                         CamWinCase{"any_case", "*CW=2:3,5", 25, {3, 5}},
                                         CamWinCase{"beyond_the_windows_ignored", "*cw=2:3,5", 4, {3, 0}},
                                         CamWinCase{"zero_ignored", "*cw=3:0,2,26", 25, {0, 2, 0}},
                                         CamWinCase{"fewer_numbers_than_count", "*cw=3:4", 25, {4, 0, 0}},
                                         CamWinCase{"more_numbers_than_count", "*cw=1:4,5", 25, {4}},
                                         CamWinCase{"empty_position_keeps_places", "*cw=3:1,,3", 25, {1, 0, 3}},
                                         CamWinCase{"any_separator", "*cw=3:1;2 3", 25, {1, 2, 3}},
                                         CamWinCase{"control_character_ends_list", "*cw=3:1\t2,3", 25, {1, 0, 0}},
                                         CamWinCase{"count_capped_at_25", "*cw=99:7", 25, cappedWishes()},
                                         CamWinCase{"huge_number_ignored", "*cw=2:99999999999999999999,2", 25, {0, 2}},
                                         CamWinCase{"no_colon", "*cw=2", 25, {0, 0}},
                                         CamWinCase{"not_a_cw_text", "front.txt", 25, {}},
                                         CamWinCase{"empty", "", 25, {}}),
                         [](const testing::TestParamInfo<CamWinCase> &info) { return std::string(info.param.name); });

// The text is "*cw=" followed by the number of cameras, a colon, and one field per camera in
// order.
TEST(CamWinText, WrittenByPositionOfLoadedCameras)
{
    GroupRecord record;
    record.cameras = {{0, "a.txt", 1}, {1, "b.txt", 3}};
    EXPECT_EQ(config::formatCamWinText(record), "*cw=2:1,3");
    // An unloaded camera writes nothing but keeps its place; a loaded one without window is 0.
    record.cameras = {
        {config::kNoTemplateSlot, "a.txt", 0}, {1, "b.txt", 0}, {config::kNoTemplateSlot, "c.txt", 0}, {2, "d.txt", 4}};
    const std::string text = config::formatCamWinText(record);
    EXPECT_EQ(text, "*cw=4:,0,,4");
    // Empty fields read back as 0, so an unloaded camera and a loaded one without a window parse
    // alike.
    EXPECT_EQ(config::parseCamWinText(text, 25), (std::vector<uint32_t>{0, 0, 0, 4}));
}

// A "*" line is held until the next file-name line takes it. Blank lines are skipped, names are
// trimmed, a newer "*" line replaces a pending one, and "*" lines left with no file name after
// them are dropped.
TEST(OpenGroupsText, RecordsAndWholeStarLines)
{
    config::SettingsText text;
    text.parse("*cw=2:1,3\r\nfront.txt\r\n\r\n  back.txt  \n*cw=5:10,11,12,13\n*cw=1:2\nside.txt\n*cw=1:9\n");
    const std::vector<config::OpenGroupEntry> entries = config::parseOpenGroupsText(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].fileName, "front.txt");
    EXPECT_EQ(entries[0].camWinText, "*cw=2:1,3");
    EXPECT_EQ(entries[1].fileName, "back.txt"); // the text is used once, then cleared
    EXPECT_EQ(entries[1].camWinText, "");
    EXPECT_EQ(entries[2].fileName, "side.txt"); // the latest "*" line is the one kept
    EXPECT_EQ(entries[2].camWinText, "*cw=1:2");

    // Every camera keeps its window: the line is not cut after 11 characters.
    text.parse("*cw=5:10,11,12,13\nfront.txt\n");
    // The whole 17-character star line is kept, so all five window numbers survive.
    ASSERT_EQ(config::parseOpenGroupsText(text).size(), 1u);
    EXPECT_EQ(config::parseOpenGroupsText(text)[0].camWinText, "*cw=5:10,11,12,13");
}

struct NameCase {
    const char *name;
    const char *typed;
    // nullopt means the typed name is refused.
    std::optional<std::string> kept;
};

class GroupNameTable : public testing::TestWithParam<NameCase> {};

TEST_P(GroupNameTable, Cleans)
{
    // Leading blanks are dropped, trailing ones kept. '#', '/' and non-ASCII bytes refuse the
    // name, and a long name is cut to 63 characters.
    EXPECT_EQ(config::cleanGroupName(GetParam().typed), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Names, GroupNameTable,
    testing::Values(
        NameCase{"every_allowed_character", "Front-2.east @gate_1", "Front-2.east @gate_1"},
        NameCase{"leading_blanks_dropped", " \t Front", "Front"}, NameCase{"trailing_blank_kept", "Front ", "Front "},
        NameCase{"number_sign_refused", "Gate #2", std::nullopt}, NameCase{"slash_refused", "a/b", std::nullopt},
        NameCase{"non_ascii_refused", "Gr\xC3\xBCn", std::nullopt},
        NameCase{"cut_to_63", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                 std::string(63, 'A')}),
    [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

struct KeepCase {
    const char *name;
    const char *typed;
    uint32_t value;
    bool refused;
};

class KeepDaysTable : public testing::TestWithParam<KeepCase> {};

TEST_P(KeepDaysTable, Parses)
{
    // The digits 1 to 3 give 0 with refusedSmall set, while the words one, two and three in any
    // case give 1 to 3. Other words and values outside 0..3650 give 0 without a refusal.
    const config::KeepDaysInput in = config::parseKeepDays(GetParam().typed);
    EXPECT_EQ(in.value, GetParam().value);
    EXPECT_EQ(in.refusedSmall, GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(Typed, KeepDaysTable,
                         testing::Values(KeepCase{"zero", "0", 0, false}, KeepCase{"one_digit_refused", "1", 0, true},
                                         KeepCase{"three_digit_refused", " 3 ", 0, true},
                                         KeepCase{"four", "4", 4, false}, KeepCase{"most", "3650", 3650, false},
                                         KeepCase{"above_most", "3651", 0, false}, KeepCase{"negative", "-7", 0, false},
                                         KeepCase{"ONE", "one", 1, false}, KeepCase{"TWO", "Two", 2, false},
                                         KeepCase{"THREE", "THREE", 3, false}, KeepCase{"other_word", "four", 0, false},
                                         KeepCase{"empty", "", 0, false}),
                         [](const testing::TestParamInfo<KeepCase> &info) { return std::string(info.param.name); });

class GroupSlotsTest : public testing::Test {
protected:
    // isOpen builds full paths from the data folder, so each test gets its own temporary folder,
    // and the setting is cleared for the tests that follow.
    void SetUp() override { platform::setDataFolder(m_dir.path()); }
    void TearDown() override { platform::setDataFolder(""); }

    // Builds a record whose only set field is the file name, enough for install and isOpen.
    std::unique_ptr<GroupRecord> named(const std::string &fileName)
    {
        auto record = std::make_unique<GroupRecord>();
        record->fileName = fileName;
        return record;
    }

    TempDir m_dir;
    config::GroupSlots m_slots;
};

TEST_F(GroupSlotsTest, ClaimInstallReleaseAndTheLimit)
{
    // claim hands out slots in order from 0 and gives nullopt once all kGroupSlots are taken.
    for (uint32_t i = 0; i < config::kGroupSlots; ++i)
        ASSERT_EQ(m_slots.claim(), i);
    EXPECT_EQ(m_slots.claim(), std::nullopt);
    EXPECT_EQ(m_slots.install(3, named("front.txt")), 0u);
    EXPECT_EQ(m_slots.install(3, named("again.txt")), 87u) << "only a claimed slot takes a record";
    // install stores the slot number in the record it takes.
    EXPECT_EQ(m_slots.record(3)->slot, 3u);
    EXPECT_EQ(m_slots.openCount(), 1u);
    EXPECT_EQ(m_slots.release(5), 0u);
    // After releasing slot 5, that slot is the only free one, so claim must return it.
    EXPECT_EQ(m_slots.claim(), 5u) << "the first empty slot is taken";
    EXPECT_EQ(m_slots.release(config::kGroupSlots), 87u);
}

// A bare file name and a full path under the data folder's groups folder both match, in any letter
// case; a longer name or another folder does not.
TEST_F(GroupSlotsTest, IsOpenComparesFullPathsIgnoringCase)
{
    const uint32_t slot = *m_slots.claim();
    m_slots.install(slot, named("Front.txt"));
    EXPECT_EQ(m_slots.isOpen("front.TXT"), slot);
    EXPECT_EQ(m_slots.isOpen(m_dir.path() + "/groups/FRONT.txt"), slot);
    EXPECT_EQ(m_slots.isOpen("front.txt.bak"), std::nullopt);
    EXPECT_EQ(m_slots.isOpen("other/front.txt"), std::nullopt);
}

// Every seed of the fuzz corpora is replayed through the readers.
TEST(GroupFuzzSeeds, ReplayThroughTheReaders)
{
    // Counts the seeds replayed; each corpus must be non-empty, so an empty seed folder fails the
    // test.
    size_t seen = 0;
    for (const char *name : {"group_reader", "open_groups_reader"}) {
        const auto seeds = testing_support::fuzzSeeds(name);
        EXPECT_FALSE(seeds.empty()) << name;
        for (const auto &seed : seeds) {
            const std::string &bytes = seed.bytes;
            const std::string &where = seed.name;
            config::SettingsText text;
            text.parse(bytes);
            GroupRecord record;
            // Only seeds that parse are saved and read again; the round trip compares names and
            // template lists.
            if (config::parseGroupText(text, record) == 0) {
                // What the reader took must read back the same after a save.
                config::SettingsText again;
                again.parse(config::formatGroupText(record, record.identifier));
                GroupRecord back;
                ASSERT_EQ(config::parseGroupText(again, back), 0u) << where;
                EXPECT_EQ(back.name, record.name) << where;
                EXPECT_EQ(templateFiles(back), templateFiles(record)) << where;
            }
            // Every seed also goes through the open-groups reader, and no camera-window list may
            // exceed kCamerasPerGroup entries.
            for (const config::OpenGroupEntry &open : config::parseOpenGroupsText(text))
                EXPECT_LE(config::parseCamWinText(open.camWinText, 25).size(), config::kCamerasPerGroup);
            ++seen;
        }
    }
    EXPECT_GT(seen, 0u);
}

} // namespace
