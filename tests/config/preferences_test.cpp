/*
 * Tests for the preferences store. It reads a text file of "i:" name lines and "v:" value lines
 * into a Preferences record, checks each entry's value, formats the record back to text and loads
 * and saves it at a path under a process-wide data folder. The tests go through per-entry value
 * rules, line structure, writing and round trips, and file handling (missing files, UTF-16 input,
 * a failed write that must leave the old file). They also cover how a command-line thread-pool
 * count wins over the file, the event beeper and the gate in front of system file dialogs. The
 * preference record, the data folder and the event beeper are process-wide, so each test that
 * touches them saves the record first and restores the state afterwards.
 */
#include "config/preferences.h"
#include "config/settings_file.h"

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/utf.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"

// The fuzz target's round-trip check, replayed over its seeds below.
#include "fuzz/preferences_reader_fuzz.cpp"
#include "tests/support/seeds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <iterator>
#include <ostream>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace config {
// Failures show the record as the file would hold it.
void PrintTo(const Preferences &prefs, std::ostream *out)
{
    *out << "\n"
         << formatPreferences(prefs) << "(pool from the command line: " << prefs.poolCountFromCommandLine << ")";
}
} // namespace config

namespace {

using config::Preferences;
using testing_support::readFileOrEmpty;
using testing_support::ScriptedPrompt;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

// How long a test waits for the beep thread to report a sound before the wait counts as failed.
constexpr uint32_t kBoundMs = 5000;

// Parses the bytes into a SettingsText, then reads the preferences over a copy of start and
// returns that copy. Entries the bytes do not name keep start's values, which is the default
// record unless the caller passes another.
Preferences readText(std::string_view bytes, Preferences start = {})
{
    config::SettingsText text;
    text.parse(bytes);
    config::readPreferences(text, start);
    return start;
}

// Builds one item as "i:<name>\nv:<value>\n", taking the name from the preference table by index,
// so each case follows the table's own spelling of the name.
std::string item(uint32_t index, std::string_view value)
{
    return std::string("i:") + config::preferenceName(index) + "\nv:" + std::string(value) + "\n";
}

// The data folder is process-wide: each test that needs one gets its own and clears it after.
class DataFolder {
public:
    // m_dir is built before this body runs, so its folder exists when it becomes the data folder.
    // The ini subfolder is created because the preferences path is expected inside it.
    DataFolder()
    {
        platform::setDataFolder(m_dir.path());
        ::mkdir(m_dir.file("ini").c_str(), 0700);
    }
    // Resets the data folder to empty, the state in which preferencesPath returns "" and loading
    // and saving are refused.
    ~DataFolder() { platform::setDataFolder(std::string()); }
    const TempDir &dir() const { return m_dir; }
    // The same path that preferencesPath() reports while this folder is active, so a file written
    // here is the one the load functions read.
    std::string prefsFile() const { return m_dir.file("ini/wc_prefs.txt"); }

private:
    // Removed when the DataFolder is destroyed; the destructor body clears the process-wide
    // setting before that happens.
    TempDir m_dir;
};

// ---- Reading rules, one value at a time ----

struct ValueCase {
    const char *name;
    // Position in the preference table; the same index selects the item name written and the entry
    // whose text is checked.
    uint32_t index;
    const char *prior; // a value of the same entry read first, or null
    const char *value;
    const char *expected; // the entry's value text afterwards
};

// Each ValueCase becomes one test, named by its name field.
class PreferenceValueTest : public ::testing::TestWithParam<ValueCase> {};

// A later item for the same entry overrides an earlier one. Writing prior first therefore shows
// whether a rejected value leaves the earlier value in place or resets the entry.
TEST_P(PreferenceValueTest, ReadsByTheEntrysRule)
{
    const ValueCase &c = GetParam();
    std::string file;
    if (c.prior)
        file += item(c.index, c.prior);
    file += item(c.index, c.value);
    // Compares the entry's text form rather than the stored field, so one table covers every kind
    // of entry; the file text is printed on failure.
    EXPECT_EQ(config::preferenceValueText(readText(file), c.index), c.expected) << file;
}

// The motion-detect address accepts 79 characters and refuses 80; these two strings sit on either
// side of that limit.
const std::string kAddress79(79, 'a');
const std::string kAddress80(80, 'a');

// A refused value leaves the entry at its default. For example, index 0 keeps 160x120 when
// 2561x1600 exceeds the 2560 width limit. The wrap cases check that numbers past 32 bits are
// refused rather than truncated: 4294967456 is 2^32+160 and -4294967136 is -(2^32-160), and both
// would wrap to the valid width 160. Beep text is matched for "yes"/"1" before the digits, and the
// digits are tried from 2 upward, so "51" gives 1 and "64" gives 4. The pool case shows that a
// second pool item is not read once the count is nonzero.
INSTANTIATE_TEST_SUITE_P(
    Preferences, PreferenceValueTest,
    ::testing::Values(
        // Docked sizes: width 160-2560, height 120-1600.
        ValueCase{"SizeAtBothMaximaTaken", 0, nullptr, "2560x1600", "2560x1600"},
        ValueCase{"SizeWidthOneTooManyIgnored", 0, nullptr, "2561x1600", "160x120"},
        ValueCase{"SizeHeightOneTooManyIgnored", 4, nullptr, "944x1601", "944x708"},
        ValueCase{"SizeAtBothMinimaTaken", 3, nullptr, "160x120", "160x120"},
        ValueCase{"SizeBelowMinimumIgnored", 3, nullptr, "159x120", "640x480"},
        ValueCase{"SizeUpperCaseXIgnored", 2, nullptr, "800X600", "480x360"},
        ValueCase{"SizeWrappingPast32BitsIgnored", 1, nullptr, "4294967456x240", "320x240"},
        ValueCase{"SizeNegativeIgnored", 1, nullptr, "-4294967136x240", "320x240"},
        // Yes/no entries: "yes"/"1" on, else "no"/"0" off, else unchanged.
        ValueCase{"OnOffYesAnyCase", 5, nullptr, "YES please", "yes"},
        ValueCase{"OnOffDigitOne", 18, nullptr, "1", "yes"}, ValueCase{"OnOffNo", 16, nullptr, "no", "no"},
        ValueCase{"OnOffDigitZero", 16, nullptr, "0", "no"},
        ValueCase{"OnOffOtherTextUnchanged", 16, nullptr, "maybe", "yes"},
        ValueCase{"OnOffYesBeatsNo", 5, nullptr, "no yes", "yes"},
        // Rates.
        ValueCase{"FpsLowestTaken", 6, nullptr, "30", "30"}, ValueCase{"FpsBelowRangeIgnored", 6, nullptr, "29", "120"},
        ValueCase{"FpsAboveRangeIgnored", 6, nullptr, "201", "120"},
        ValueCase{"FpsNotANumberIgnored", 6, nullptr, "fast", "120"}, ValueCase{"EpsZeroIgnored", 7, nullptr, "0", "6"},
        ValueCase{"EpsHighestTaken", 7, nullptr, "30", "30"},
        ValueCase{"SnapshotPathTrimmed", 8, nullptr, "  /srv/snap shots \t", "/srv/snap shots"},
        // Sun-phase times.
        ValueCase{"Dawn2400IsMidnight", 9, nullptr, "24:00", "00:00"},
        ValueCase{"Dawn2360Ignored", 9, nullptr, "23:60", "07:00"},
        ValueCase{"Day2401Ignored", 10, nullptr, "24:01", "08:00"},
        ValueCase{"DuskUnpaddedTaken", 11, nullptr, "6:5", "06:05"},
        ValueCase{"NightWithoutMinutesIgnored", 12, nullptr, "20", "19:00"},
        // Time-zone correction.
        ValueCase{"UtcMinusFiveThirty", 13, nullptr, "-5:30", "-5:30"},
        ValueCase{"UtcPlusThirteen", 13, nullptr, "13:59", "13:59"},
        ValueCase{"UtcFourteenHoursIgnored", 13, nullptr, "14:00", "default"},
        ValueCase{"UtcSixtyMinutesIgnored", 13, nullptr, "1:60", "default"},
        ValueCase{"UtcHalfHourBehindKeepsSign", 13, nullptr, "-0:30", "-0:30"},
        ValueCase{"UtcDefaultClearsCorrection", 13, "2:0", "Default", "default"},
        ValueCase{"UtcGarbageKeepsEarlierValue", 13, "2:0", "two", "2:0"},
        // Beep kinds: "yes"/"1" first, then the digits 2 to 7, else 0 (never unchanged).
        ValueCase{"BeepSpeaker", 14, nullptr, "1 yes (SPK beep)", "1 yes (SPK beep)"},
        ValueCase{"BeepDefaultSound", 14, nullptr, "7 (default beep)", "7 (default beep)"},
        ValueCase{"BeepError", 14, nullptr, "3 (ERROR beep)", "3 (ERROR beep)"},
        ValueCase{"BeepOneBeatsOtherDigits", 14, nullptr, "51", "1 yes (SPK beep)"},
        ValueCase{"BeepLowerDigitFirst", 14, nullptr, "64", "4 (Q beep)"},
        ValueCase{"BeepOtherTextIsNone", 14, "5", "loud", "0 no"},
        // File dialogs: "owner"/"2", "yes"/"1", "no"/"0", else unchanged.
        ValueCase{"DialogsOwner", 15, nullptr, "Owner", "owner"}, ValueCase{"DialogsTwo", 15, nullptr, "2", "owner"},
        ValueCase{"DialogsNo", 15, nullptr, "no", "no"},
        ValueCase{"DialogsOtherTextUnchanged", 15, "no", "never", "no"},
        // Credential stars: "assword"/"2", "yes"/"1", "no"/"0", else unchanged.
        ValueCase{"StarsPasswordOnly", 17, nullptr, "password only", "password only"},
        ValueCase{"StarsNo", 17, nullptr, "no", "no"},
        ValueCase{"StarsOtherTextUnchanged", 17, nullptr, "stars", "yes"},
        // Expunge time.
        ValueCase{"ExpungeOff", 19, nullptr, "off", "00:00"},
        ValueCase{"ExpungeOffAnyCaseAndLonger", 19, nullptr, "OFFline", "00:00"},
        ValueCase{"ExpungeTimeTaken", 19, nullptr, "3:15", "03:15"},
        ValueCase{"ExpungeBadTimeIgnored", 19, nullptr, "25:00", "23:45"},
        // Motion-detect server address.
        ValueCase{"ModetectEmptyIsOff", 20, nullptr, "", "off"},
        ValueCase{"ModetectAddressTaken", 20, nullptr, "127.0.0.1:8088", "127.0.0.1:8088"},
        ValueCase{"Modetect79CharactersTaken", 20, nullptr, kAddress79.c_str(), kAddress79.c_str()},
        ValueCase{"Modetect80CharactersIgnored", 20, nullptr, kAddress80.c_str(), "INADDR_ANY:80"},
        // Font sizes.
        ValueCase{"ListFontLowest", 21, nullptr, "80", "80"},
        ValueCase{"ListFontBelowIgnored", 21, nullptr, "79", "100"},
        ValueCase{"TreeFontHighest", 22, nullptr, "200", "200"},
        ValueCase{"TreeFontAboveIgnored", 22, nullptr, "201", "100"},
        // Thread-pool count: -1 to 16, and only while the setting is still 0.
        ValueCase{"PoolOff", 23, nullptr, "-1", "-1"}, ValueCase{"PoolSixteen", 23, nullptr, "16", "16"},
        ValueCase{"PoolSeventeenIgnored", 23, nullptr, "17", "0"},
        ValueCase{"PoolMinusTwoIgnored", 23, nullptr, "-2", "0"},
        ValueCase{"PoolSecondValueNotRead", 23, "4", "8", "4"}),
    [](const ::testing::TestParamInfo<ValueCase> &info) { return std::string(info.param.name); });

// Checks the stored numbers behind the texts: "-5:30" becomes -(5*60+30) = -330 minutes, "password
// only" and "owner" both store 2, and "24:00" wraps to 00:00.
TEST(PreferencesRead, StoresWhatTheEntriesMean)
{
    const Preferences p = readText(item(13, "-5:30") + item(17, "password only") + item(14, "1 yes (SPK beep)") +
                                   item(15, "owner") + item(9, "24:00"));
    EXPECT_EQ(p.utcCorrectionMinutes, -330);
    EXPECT_EQ(p.credentialStars, 2u);
    EXPECT_EQ(p.beepKind, 1u);
    EXPECT_EQ(p.fileDialogs, 2u);
    EXPECT_EQ(p.sunPhases[0], (config::TimeOfDay{0, 0}));
    // The minus sign applies to the whole value even when the hour is 0, so "-0:30" is -30, not
    // +30.
    EXPECT_EQ(readText(item(13, "-0:30")).utcCorrectionMinutes, -30);
    // 4*60 + 30 = 270 minutes.
    EXPECT_EQ(readText(item(13, "4:30")).utcCorrectionMinutes, 270);
    // "default" after an earlier "2:0" resets the stored correction to the no-correction marker.
    EXPECT_EQ(readText(item(13, "2:0") + item(13, "default")).utcCorrectionMinutes, config::kNoUtcCorrection);
}

// ---- Item names and line structure ----

TEST(PreferencesRead, AKnownNameAnywhereInTheItemLineSelectsTheEarliestEntry)
{
    // Names are matched inside the item line without regard to case, and the table index of the
    // match is returned.
    EXPECT_EQ(config::selectPreference("DAWN"), 9u);
    EXPECT_EQ(config::selectPreference("my own dawn time"), 9u);
    // DAY (10) and DAWN (9) both occur: the table's earlier entry wins, not the text's.
    EXPECT_EQ(config::selectPreference("DAY or DAWN"), 9u);
    // Snapshot path (index 8) comes before NIGHT (index 12) in the table, so it wins even though
    // NIGHT appears first in the text.
    EXPECT_EQ(config::selectPreference("NIGHT after Snapshot path"), 8u);
    // A plain substring match: "Dusky" contains DUSK.
    EXPECT_EQ(config::selectPreference("Dusky"), 11u);
    // A line that contains no known name selects nothing; the empty line below does the same.
    EXPECT_EQ(config::selectPreference("Sunrise"), std::nullopt);
    EXPECT_EQ(config::selectPreference(""), std::nullopt);

    // Only the selected entry changes; DAY keeps its default even though its name is in the line.
    const Preferences p = readText("i:DAY or DAWN\nv:05:30\n");
    EXPECT_EQ(p.sunPhases[0], (config::TimeOfDay{5, 30}));
    EXPECT_EQ(p.sunPhases[1], Preferences{}.sunPhases[1]);
}

TEST(PreferencesRead, TheFortyCharacterPoolNameIsFound)
{
    // A template keeps 39 characters of a name; the pool item's name has 40.
    ASSERT_EQ(std::string(config::preferenceName(23)).size(), 40u);
    // The item line carries the full 40-character name and must still select entry 23, which sets
    // the pool count to 3.
    EXPECT_EQ(readText("i:Thread pool count (0=default, 1-16, off)\nv:3\n").threadPoolCount, 3);
}

struct StructureCase {
    const char *name;
    const char *text;
    // Every case is judged by DAWN alone; its default of 07:00 shows that the value was not
    // applied.
    config::TimeOfDay dawn; // what DAWN reads as (07:00 = untouched)
};

class PreferenceStructureTest : public ::testing::TestWithParam<StructureCase> {};

// Reads the case's text from defaults and compares only the first sun phase, DAWN.
TEST_P(PreferenceStructureTest, ReadsDawn)
{
    EXPECT_EQ(readText(GetParam().text).sunPhases[0], GetParam().dawn);
}

// These cases pin down the line rules. Keys are case-insensitive and take ':' or '=', and CRLF
// line ends are accepted. A tab-indented line still counts, but a space-indented one is a comment.
// A second name line before a value keeps the first name. Only the first value line after a name
// is applied, and any further ones are ignored. Values after an unknown name are skipped, and a
// later item for the same entry overrides an earlier one. The line "Ending here" stops reading, so
// the DAWN item after it is not applied. A last line without a line end is still read.
INSTANTIATE_TEST_SUITE_P(
    Preferences, PreferenceStructureTest,
    ::testing::Values(
        StructureCase{"PlainItem", "i:DAWN\nv:05:00\n", {5, 0}},
        StructureCase{"EqualsSignAndUpperCaseKeys", "I=dawn\r\nV=05:00\r\n", {5, 0}},
        StructureCase{"TabIndentedLinesCount", "\ti:DAWN\n\t\tv:05:00\n", {5, 0}},
        StructureCase{"SpaceIndentedItemIsAComment", " i:DAWN\nv:05:00\n", {7, 0}},
        StructureCase{"SecondNameBeforeTheValueIgnored", "i:DAWN\ni:NIGHT\nv:05:00\n", {5, 0}},
        StructureCase{"ContinuationIgnored", "i:NIGHT\nv:20:00\nv:05:00\n", {7, 0}},
        StructureCase{"ValueWithNoItemIgnored", "v:05:00\ni:DAWN\n", {7, 0}},
        StructureCase{"UnknownItemAndItsContinuationSkipped", "i:Sunrise\nv:05:00\nv:06:00\ni:DAWN\nv:04:00\n", {4, 0}},
        StructureCase{"LaterItemOverrides", "i:DAWN\nv:05:00\ni:DAWN\nv:06:00\n", {6, 0}},
        StructureCase{"EndLineStops", "i:DAWN\nv:05:00\nEnding here\ni:DAWN\nv:06:00\n", {5, 0}},
        StructureCase{"NoLineEndAtTheEnd", "i:DAWN\nv:05:00", {5, 0}},
        StructureCase{"OnlyComments", "; my settings\n\n", {7, 0}}),
    [](const ::testing::TestParamInfo<StructureCase> &info) { return std::string(info.param.name); });

// ---- Writing ----

TEST(PreferencesWrite, DefaultFileBytes)
{
    // Writes the default record; a return of 0 means success.
    TempDir dir;
    ASSERT_EQ(config::writePreferences(dir.file("wc_prefs.txt"), Preferences{}), 0u);
    // The exact file: one name line and one value line for each of the 24 entries in table order,
    // LF line ends, and no header. These are also the default texts that the value cases above
    // fall back to.
    EXPECT_EQ(readFileOrEmpty(dir.file("wc_prefs.txt")), "i:CamWin docked equal, tiny\nv:160x120\n"
                                                         "i:CamWin docked equal, small\nv:320x240\n"
                                                         "i:CamWin docked equal, medium\nv:480x360\n"
                                                         "i:CamWin docked equal, large\nv:640x480\n"
                                                         "i:CamWin docked equal, huge\nv:944x708\n"
                                                         "i:Lock aspect ratio, floating\nv:no\n"
                                                         "i:Max. smooth playback FPS\nv:120\n"
                                                         "i:Max. event log auto-repeat rate EPS\nv:6\n"
                                                         "i:Snapshot path\nv:default\n"
                                                         "i:DAWN\nv:07:00\n"
                                                         "i:DAY\nv:08:00\n"
                                                         "i:DUSK\nv:17:00\n"
                                                         "i:NIGHT\nv:19:00\n"
                                                         "i:Local time relative UTC\nv:default\n"
                                                         "i:Beep on event (0=no, 1-7)\nv:0 no\n"
                                                         "i:Allow system file dialogs\nv:yes\n"
                                                         "i:Prompt at close if active\nv:yes\n"
                                                         "i:Show credentials as stars\nv:yes\n"
                                                         "i:Expunge remote SRD recordings\nv:no\n"
                                                         "i:Expunge job runs at\nv:23:45\n"
                                                         "i:MoDetect TCP server addr:port\nv:INADDR_ANY:80\n"
                                                         "i:Listview font size (80-200%)\nv:100\n"
                                                         "i:Treeview font size (80-200%)\nv:100\n"
                                                         "i:Thread pool count (0=default, 1-16, off)\nv:0\n");
}

// A record in which each entry differs from its default. Many sit on a range edge: the 2560x1600
// size, 200 fps, 30 eps, fonts at 80 and 200, and a pool count of -1. A single write-and-read pass
// therefore exercises every value form the writer has.
Preferences everyFormChanged()
{
    Preferences p;
    p.dockedSizes = {{{2560, 1600}, {161, 121}, {800, 600}, {1024, 768}, {1920, 1080}}};
    p.lockAspectFloating = true;
    p.maxPlaybackFps = 200;
    p.maxEventLogEps = 30;
    // Non-ASCII UTF-8 bytes that must come back unchanged from the file.
    p.snapshotPath = "/srv/cam shots/ünïcode";
    p.sunPhases = {{{0, 0}, {6, 5}, {16, 59}, {23, 59}}};
    p.utcCorrectionMinutes = -330;
    p.beepKind = 7;
    p.fileDialogs = 2;
    p.promptAtClose = false;
    p.credentialStars = 2;
    p.expungeRemoteSrd = true;
    // Midnight, to check that the writer does not turn 00:00 into "off".
    p.expungeAt = {0, 0};
    p.modetectAddress = "off";
    p.listFontPercent = 80;
    p.treeFontPercent = 200;
    p.threadPoolCount = -1;
    return p;
}

TEST(PreferencesWrite, EveryValueFormRoundTrips)
{
    TempDir dir;
    const std::string path = dir.file("wc_prefs.txt");
    const Preferences written = everyFormChanged();
    ASSERT_EQ(config::writePreferences(path, written), 0u);

    const std::string bytes = readFileOrEmpty(path);
    // At least one sample of each distinct written form, each matched with its line end so that
    // only a whole value line counts.
    for (const char *line :
         {"v:2560x1600\n", "v:yes\n", "v:/srv/cam shots/ünïcode\n", "v:-5:30\n", "v:7 (default beep)\n", "v:owner\n",
          "v:password only\n", "v:00:00\n", "v:off\n", "v:-1\n"})
        EXPECT_NE(bytes.find(line), std::string::npos) << line;

    Preferences read;
    // Reads the file into a default record, and then compares whole records.
    ASSERT_EQ(config::readPreferences(path, read), 0u);
    EXPECT_EQ(read, written);
}

struct RoundTripCase {
    const char *name;
    // Applied to a default record, so only the one changed entry differs from the defaults.
    std::function<void(Preferences &)> change;
    std::string valueLine; // the line written for the changed entry
};

class PreferenceRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Formats in memory without a file. Surrounding the expected line with line breaks makes only a
// whole line match; "v:0 no" must not match as the tail of a longer value.
TEST_P(PreferenceRoundTripTest, ReadsBackWhatWasWritten)
{
    Preferences written;
    GetParam().change(written);
    const std::string text = config::formatPreferences(written);
    EXPECT_NE(text.find(std::string("\n") + GetParam().valueLine + "\n"), std::string::npos) << text;
    EXPECT_EQ(readText(text), written);
}

// UTC corrections are written as hours:minutes with no padding. For example, 305 minutes is
// 5*60+5, giving "5:5". -839 is -(13*60+59), giving "-13:59", the farthest-behind value the reader
// accepts. Every beep kind has its own label. A 257-character snapshot path is the longest that
// survives, since 258 is refused below, and an empty path is written as a bare "v:" and read back
// as empty.
INSTANTIATE_TEST_SUITE_P(
    Preferences, PreferenceRoundTripTest,
    ::testing::Values(
        RoundTripCase{"UtcMinusFiveThirty", [](Preferences &p) { p.utcCorrectionMinutes = -330; }, "v:-5:30"},
        RoundTripCase{"UtcHalfHourBehind", [](Preferences &p) { p.utcCorrectionMinutes = -30; }, "v:-0:30"},
        RoundTripCase{"UtcHalfHourAhead", [](Preferences &p) { p.utcCorrectionMinutes = 30; }, "v:0:30"},
        RoundTripCase{"UtcZero", [](Preferences &p) { p.utcCorrectionMinutes = 0; }, "v:0:0"},
        RoundTripCase{"UtcFarthestBehind", [](Preferences &p) { p.utcCorrectionMinutes = -839; }, "v:-13:59"},
        RoundTripCase{"UtcOddMinutes", [](Preferences &p) { p.utcCorrectionMinutes = 305; }, "v:5:5"},
        RoundTripCase{"BeepNone", [](Preferences &p) { p.beepKind = 0; }, "v:0 no"},
        RoundTripCase{"BeepSpeaker", [](Preferences &p) { p.beepKind = 1; }, "v:1 yes (SPK beep)"},
        RoundTripCase{"BeepOk", [](Preferences &p) { p.beepKind = 2; }, "v:2 (OK beep)"},
        RoundTripCase{"BeepError", [](Preferences &p) { p.beepKind = 3; }, "v:3 (ERROR beep)"},
        RoundTripCase{"BeepQuestion", [](Preferences &p) { p.beepKind = 4; }, "v:4 (Q beep)"},
        RoundTripCase{"BeepWarning", [](Preferences &p) { p.beepKind = 5; }, "v:5 (WARN beep)"},
        RoundTripCase{"BeepInformation", [](Preferences &p) { p.beepKind = 6; }, "v:6 (INFO beep)"},
        RoundTripCase{"DialogsForbidden", [](Preferences &p) { p.fileDialogs = 0; }, "v:no"},
        RoundTripCase{"StarsPlain", [](Preferences &p) { p.credentialStars = 0; }, "v:no"},
        RoundTripCase{"PoolSixteen", [](Preferences &p) { p.threadPoolCount = 16; }, "v:16"},
        RoundTripCase{"EmptySnapshotPath", [](Preferences &p) { p.snapshotPath.clear(); }, "v:"},
        RoundTripCase{"LongestSnapshotPath", [](Preferences &p) { p.snapshotPath = std::string(257, 's'); },
                      "v:" + std::string(257, 's')}),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

// An empty address is shown and written as "off", and it reads back as the text "off", not as an
// empty string.
TEST(PreferencesWrite, AnEmptyModetectAddressIsWrittenOff)
{
    Preferences p;
    p.modetectAddress.clear();
    EXPECT_EQ(config::preferenceValueText(p, config::kPrefModetectAddress), "off");
    EXPECT_EQ(readText(config::formatPreferences(p)).modetectAddress, "off");
}

TEST(PreferencesWrite, TextsThatTheFileCannotHoldAreRefused)
{
    Preferences p;
    // A value too long for one line buffer would come back cut, its tail read as a line.
    EXPECT_FALSE(config::applyPreferenceValue(p, config::kPrefSnapshotPath, std::string(258, 's')));
    EXPECT_EQ(p.snapshotPath, "default");
    // A line break ends the accepted text: "/a\n/b" is stored as "/a", and the call still reports
    // success.
    EXPECT_TRUE(config::applyPreferenceValue(p, config::kPrefSnapshotPath, "/a\n/b"));
    EXPECT_EQ(p.snapshotPath, "/a");
    // A line break put into the record directly never reaches the file as a line of its own.
    p.snapshotPath = "/x\ni:NIGHT\nv:01:00";
    const Preferences back = readText(config::formatPreferences(p));
    EXPECT_EQ(back.snapshotPath, "/x");
    // The NIGHT item smuggled into the path did not take effect: NIGHT keeps its default.
    EXPECT_EQ(back.sunPhases[3], Preferences{}.sunPhases[3]);
    // kPreferenceCount is one past the last entry, so this index is refused.
    EXPECT_FALSE(config::applyPreferenceValue(p, config::kPreferenceCount, "1"));
}

// ---- Files ----

TEST(PreferencesFile, MissingFileLeavesTheDefaults)
{
    TempDir dir;
    Preferences p;
    // A missing file returns 2 and leaves the record as it was; an empty path gives the same
    // result below.
    EXPECT_EQ(config::readPreferences(dir.file("wc_prefs.txt"), p), 2u);
    EXPECT_EQ(p, Preferences{});
    EXPECT_EQ(config::readPreferences(std::string(), p), 2u);
}

TEST(PreferencesFile, Utf16FileWithByteOrderMarkIsRead)
{
    TempDir dir;
    // CRLF line ends and non-ASCII text inside a UTF-16 file.
    const std::string text =
        "i:DAWN\r\nv:05:45\r\ni:Snapshot path\r\nv:/srv/Überwachung\r\n" + item(17, "password only");
    // The FF FE byte order mark marks the file as UTF-16 little-endian. The reader decodes it, and
    // the non-ASCII path arrives as UTF-8.
    writeFileOrDie(dir.file("wc_prefs.txt"),
                   std::string("\xFF\xFE") + platform::utf16ToLeBytes(platform::utf8ToUtf16(text)));
    Preferences p;
    ASSERT_EQ(config::readPreferences(dir.file("wc_prefs.txt"), p), 0u);
    EXPECT_EQ(p.sunPhases[0], (config::TimeOfDay{5, 45}));
    EXPECT_EQ(p.snapshotPath, "/srv/Überwachung");
    EXPECT_EQ(p.credentialStars, 2u);

    // Saving rewrites it as 8-bit text.
    ASSERT_EQ(config::writePreferences(dir.file("wc_prefs.txt"), p), 0u);
    // rfind with position 0 tests that the rewritten file starts with the first name line, so no
    // byte order mark is written.
    EXPECT_EQ(readFileOrEmpty(dir.file("wc_prefs.txt")).rfind("i:CamWin docked equal, tiny\n", 0), 0u);
}

TEST(PreferencesFile, AWriteFailingHalfWayLeavesTheOldFile)
{
    TempDir dir;
    const std::string path = dir.file("wc_prefs.txt");
    ASSERT_EQ(config::writePreferences(path, Preferences{}), 0u);
    const std::string before = readFileOrEmpty(path);

    // Makes platform writes fail with ENOSPC once the limit of 200 given here is passed; the
    // failure is disarmed on the very next line, before any check that could end the test early.
    platform::failWritesAfterForTests(200, ENOSPC);
    const uint32_t rc = config::writePreferences(path, everyFormChanged());
    platform::failWritesAfterForTests(SIZE_MAX, 0);
    // The error code from the failed write is passed straight through as the return value.
    EXPECT_EQ(rc, static_cast<uint32_t>(ENOSPC));
    EXPECT_EQ(readFileOrEmpty(path), before);
    // The folder must hold only the original file, with no partial write left beside it.
    const auto entries =
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

TEST(PreferencesFile, AFileThatCannotBeCreatedGivesFive)
{
    TempDir dir;
    // When the file cannot be created the call returns 5.
    EXPECT_EQ(config::writePreferences(dir.file("no-such-folder/wc_prefs.txt"), Preferences{}), 5u);
}

TEST(PreferencesFile, ProcessRecordLoadsAndSavesInTheIniFolder)
{
    // The process-wide record is saved first and put back at the end, so other tests see what they
    // expect.
    const Preferences saved = config::preferences();
    {
        DataFolder data;
        EXPECT_EQ(config::preferencesPath(), data.dir().file("ini/wc_prefs.txt"));

        config::setPreferences(Preferences{});
        // No file exists yet in the fresh ini folder: the call returns 2 and the record stays at
        // its defaults.
        EXPECT_EQ(config::loadPreferences(), 2u);
        EXPECT_EQ(config::preferences(), Preferences{});

        // Save, reset, then load: only the file can bring back the changed values.
        config::setPreferences(everyFormChanged());
        ASSERT_EQ(config::savePreferences(), 0u);
        config::setPreferences(Preferences{});
        ASSERT_EQ(config::loadPreferences(), 0u);
        EXPECT_EQ(config::preferences(), everyFormChanged());
    }
    // Without a data folder nothing is read and nothing is written at the file system's root.
    EXPECT_EQ(config::preferencesPath(), "");
    // With the data folder cleared, loading returns 2 and saving returns 5, the same codes as for
    // a missing file and a file that cannot be created.
    EXPECT_EQ(config::loadPreferences(), 2u);
    EXPECT_EQ(config::savePreferences(), 5u);
    config::setPreferences(saved);
}

// ---- The thread-pool count and the command line ----

struct PoolCase {
    const char *name;
    // The count given on the command line, or kPoolRequestNotGiven when no count was given.
    int32_t commandLine;
    const char *fileValue; // null: no pool item in the file
    int32_t expected;
};

class PoolCountTest : public ::testing::TestWithParam<PoolCase> {};

// Writes a file with DAWN at 06:00 and, when the case has one, a pool item. It then loads at
// startup with the case's command-line count and checks both the pool count and DAWN.
TEST_P(PoolCountTest, CommandLineWinsOverTheFile)
{
    const PoolCase &c = GetParam();
    const Preferences saved = config::preferences();
    DataFolder data;
    std::string file = item(9, "06:00");
    if (c.fileValue)
        file += item(23, c.fileValue);
    writeFileOrDie(data.prefsFile(), file);

    ASSERT_EQ(config::loadPreferencesAtStartup(c.commandLine), 0u);
    EXPECT_EQ(config::preferences().threadPoolCount, c.expected);
    EXPECT_EQ(config::preferences().sunPhases[0], (config::TimeOfDay{6, 0})) << "the rest of the file is read";
    config::setPreferences(saved);
}

// Any count from -1 to 16, including 0, counts as given and overrides the file. 17 is out of
// range, is treated as not given, and so the file's 3 is used.
INSTANTIATE_TEST_SUITE_P(
    Preferences, PoolCountTest,
    ::testing::Values(PoolCase{"NotGivenFileTaken", config::kPoolRequestNotGiven, "3", 3},
                      PoolCase{"NotGivenNoItemAutomatic", config::kPoolRequestNotGiven, nullptr, 0},
                      PoolCase{"GivenFileIgnored", 5, "3", 5}, PoolCase{"GivenOffFileIgnored", -1, "3", -1},
                      PoolCase{"GivenAutomaticFileIgnored", 0, "3", 0},
                      PoolCase{"OutOfRangeCountsAsNotGiven", 17, "3", 3}),
    [](const ::testing::TestParamInfo<PoolCase> &info) { return std::string(info.param.name); });

TEST(PoolCount, MissingFileKeepsTheCommandLineCount)
{
    const Preferences saved = config::preferences();
    DataFolder data;
    // The missing file still returns 2, but the command-line count is stored anyway.
    EXPECT_EQ(config::loadPreferencesAtStartup(7), 2u);
    EXPECT_EQ(config::preferences().threadPoolCount, 7);
    EXPECT_EQ(config::loadPreferencesAtStartup(config::kPoolRequestNotGiven), 2u);
    // The 7 from the earlier call does not carry over: without a command-line count the record is
    // exactly the defaults.
    EXPECT_EQ(config::preferences(), Preferences{});
    config::setPreferences(saved);
}

// ---- Event beep ----

struct Sound {
    // The values handed to the sound sink; system sounds arrive with a frequency and duration of
    // 0.
    uint32_t kind, hz, ms;
    int policy; // the scheduling policy of the thread that sounded it
    bool operator==(const Sound &) const = default;
};

// Records what the beeper sounds. Shared with the sink, which may outlive the test body on
// the beep thread.
struct SoundLog {
    std::mutex mutex;
    std::vector<Sound> sounds;
    // Set after each recorded sound, so a test can wait for a sound played on the beep thread.
    platform::Event sounded;

    // The lambda holds its own shared_ptr to the log, which keeps the log alive while a beep
    // thread may still call it after the test has ended.
    static config::EventBeeper::SoundSink sinkFor(const std::shared_ptr<SoundLog> &log)
    {
        return [log](uint32_t kind, uint32_t hz, uint32_t ms) {
            int policy = -1;
            sched_param param{};
            // Records the calling thread's scheduling policy, which shows whether a sound played
            // on the caller's thread or on the idle-priority beep thread.
            pthread_getschedparam(pthread_self(), &policy, &param);
            {
                std::lock_guard lock(log->mutex);
                log->sounds.push_back({kind, hz, ms, policy});
            }
            // Signalled after the lock is released, so a woken waiter can call taken() at once.
            log->sounded.set();
        };
    }
    // Swaps the list out under the lock, so each check sees only the sounds recorded since the
    // previous call.
    std::vector<Sound> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(sounds, {});
    }
};

class EventBeepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_beeper.setSoundSink(SoundLog::sinkFor(m_log));
        int policy = -1;
        sched_param param{};
        // The test thread's own policy, used to show that system sounds play on the caller's
        // thread.
        pthread_getschedparam(pthread_self(), &policy, &param);
        m_ownPolicy = policy;
    }

    // Shared with the sink, so the log outlives the fixture if the beep thread reports late.
    std::shared_ptr<SoundLog> m_log = std::make_shared<SoundLog>();
    config::EventBeeper m_beeper;
    int m_ownPolicy = -1;
};

TEST_F(EventBeepTest, SystemSoundsPlayAtOnceAndKindZeroIsSilent)
{
    // beep returns the kind it played; kinds 2 to 7 play at once on the calling thread with 0 Hz
    // and 0 ms.
    for (uint32_t kind = 2; kind <= 7; ++kind)
        EXPECT_EQ(m_beeper.beep(0, kind), kind);
    // Kind 0 and the out-of-range kind 8 both return 0 and record no sound.
    EXPECT_EQ(m_beeper.beep(0, 0), 0u);
    EXPECT_EQ(m_beeper.beep(0, 8), 0u);
    std::vector<Sound> expected;
    for (uint32_t kind = 2; kind <= 7; ++kind)
        expected.push_back({kind, 0, 0, m_ownPolicy});
    EXPECT_EQ(m_log->taken(), expected);
}

TEST_F(EventBeepTest, SpeakerBeepPlaysOnAnIdlePriorityThread)
{
    ASSERT_EQ(m_beeper.beep(0, 1), 1u);
    // wait returns 0 when the event was set within the bound.
    ASSERT_EQ(m_log->sounded.wait(kBoundMs), 0u);
    // Window 0 gives the 220 Hz, 333 ms tone, played on a SCHED_IDLE thread.
    EXPECT_EQ(m_log->taken(), (std::vector<Sound>{{1, 220, 333, SCHED_IDLE}}));

    // A camera window's event has the higher, longer tone.
    ASSERT_EQ(m_beeper.beep(3, 1), 1u);
    ASSERT_EQ(m_log->sounded.wait(kBoundMs), 0u);
    EXPECT_EQ(m_log->taken(), (std::vector<Sound>{{1, 440, 500, SCHED_IDLE}}));
}

TEST_F(EventBeepTest, AValidCameraWindowUsesItsOwnKind)
{
    std::vector<uint32_t> looked;
    // The lookup returns the window's own kind, or nullopt when no such window exists.
    m_beeper.setCamWinKind([&looked](uint32_t camWin) -> std::optional<uint32_t> {
        looked.push_back(camWin);
        if (camWin == 3)
            return 5u;
        if (camWin == 4)
            return 0u;
        return std::nullopt;
    });
    EXPECT_EQ(m_beeper.beep(3, 2), 5u);
    EXPECT_EQ(m_beeper.beep(4, 2), 0u) << "the window's own kind 0 silences it";
    EXPECT_EQ(m_beeper.beep(9, 2), 2u) << "no such window: the program-wide kind";
    // Window 0 never consults the lookup, which is why it is missing from the looked list below.
    EXPECT_EQ(m_beeper.beep(0, 6), 6u);
    EXPECT_EQ(looked, (std::vector<uint32_t>{3, 4, 9}));
    EXPECT_EQ(m_log->taken(),
              (std::vector<Sound>{{5, 0, 0, m_ownPolicy}, {2, 0, 0, m_ownPolicy}, {6, 0, 0, m_ownPolicy}}));
}

TEST_F(EventBeepTest, HoldOffSilencesUntilTicksRunItDown)
{
    // Starts the hold-off at kBeepHoldOffMs; each tick lowers it.
    m_beeper.toggleHoldOff();
    EXPECT_EQ(m_beeper.holdOffMs(), config::kBeepHoldOffMs);
    for (int i = 0; i < 29; ++i)
        m_beeper.tick();
    // 29 ticks leave 10000 ms, and the 30th brings the count to 0.
    EXPECT_EQ(m_beeper.holdOffMs(), 10000u);
    EXPECT_EQ(m_beeper.beep(0, 2), 0u);
    // During the hold-off both system sounds and the speaker tone return 0 and stay silent.
    EXPECT_EQ(m_beeper.beep(0, 1), 0u);
    m_beeper.tick();
    EXPECT_EQ(m_beeper.holdOffMs(), 0u);
    m_beeper.tick();
    EXPECT_EQ(m_beeper.holdOffMs(), 0u) << "not below 0";
    EXPECT_EQ(m_beeper.beep(0, 2), 2u);
    EXPECT_EQ(m_log->taken(), (std::vector<Sound>{{2, 0, 0, m_ownPolicy}}));

    // The menu command switches a running hold-off off again.
    m_beeper.toggleHoldOff();
    m_beeper.tick();
    // A second toggle while the hold-off is still running clears it at once.
    m_beeper.toggleHoldOff();
    EXPECT_EQ(m_beeper.holdOffMs(), 0u);
    EXPECT_EQ(m_beeper.beep(0, 3), 3u);
}

TEST(EventBeep, DefaultSoundIsTheTerminalBell)
{
    config::EventBeeper beeper;
    ::testing::internal::CaptureStderr();
    // With no sink installed, kind 7 writes the BEL character to standard error.
    beeper.beep(0, 7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\a");
}

TEST(EventBeep, ProcessBeepUsesTheProcessWideKind)
{
    const Preferences saved = config::preferences();
    auto log = std::make_shared<SoundLog>();
    // Installs the sink on the process-wide beeper; it is removed again at the end so later tests
    // use the default sound.
    config::eventBeeper().setSoundSink(SoundLog::sinkFor(log));
    Preferences p;
    p.beepKind = 4;
    config::setPreferences(p);
    // BeepOnEvent passes the process-wide beepKind, here 4, and returns it.
    EXPECT_EQ(config::BeepOnEvent(0), 4u);
    EXPECT_EQ(log->taken().size(), 1u);
    config::eventBeeper().setSoundSink({});
    config::setPreferences(saved);
}

// ---- The file-dialog gate ----

TEST(FileDialogGate, RefusedWhileTheSettingForbidsDialogs)
{
    DataFolder data;
    ScriptedPrompt prompt;
    Preferences p;
    p.fileDialogs = 0;
    // With the setting at 0, no file dialog opens. A single stop message with only an OK button is
    // shown, and the result is Failed.
    const platform::FileChoice choice =
        config::chooseFileIfAllowed(prompt, p, platform::FileDialog::Open, "Open group", "groups");
    EXPECT_EQ(choice.result, platform::FileChoice::Result::Failed);
    EXPECT_TRUE(prompt.filesAsked().empty());
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].caption, "Wardhouse2_RAVO");
    // Compared exactly, trailing spaces included.
    EXPECT_EQ(prompt.asked()[0].text, "Access to system file dialogs is not enabled in Preferences  ");
    EXPECT_EQ(prompt.asked()[0].buttons, platform::Buttons::Ok);
    EXPECT_EQ(prompt.asked()[0].icon, platform::Icon::Stop);
}

TEST(FileDialogGate, AllowedDialogStartsInTheSubFolder)
{
    DataFolder data;
    // Settings 1 and 2 both allow the dialog.
    for (uint32_t setting : {1u, 2u}) {
        ScriptedPrompt prompt;
        prompt.scriptFile({platform::FileChoice::Result::Chosen, data.dir().file("templates/cam1.txt")});
        Preferences p;
        p.fileDialogs = setting;
        const platform::FileChoice choice =
            config::chooseFileIfAllowed(prompt, p, platform::FileDialog::Save, "Save template", "templates");
        EXPECT_EQ(choice.result, platform::FileChoice::Result::Chosen);
        EXPECT_EQ(choice.path, data.dir().file("templates/cam1.txt"));
        EXPECT_TRUE(prompt.asked().empty());
        ASSERT_EQ(prompt.filesAsked().size(), 1u);
        EXPECT_EQ(prompt.filesAsked()[0].kind, platform::FileDialog::Save);
        EXPECT_EQ(prompt.filesAsked()[0].title, "Save template");
        // The dialog starts in the named subfolder of the data folder, joined with a single slash.
        EXPECT_EQ(prompt.filesAsked()[0].startFolder, data.dir().path() + "/templates");
    }
}

TEST(FileDialogGate, ProcessWideSettingDecides)
{
    const Preferences saved = config::preferences();
    DataFolder data;
    Preferences p;
    p.fileDialogs = 0;
    config::setPreferences(p);
    ScriptedPrompt prompt;
    // This overload takes the setting from the process-wide record instead of a record passed in.
    EXPECT_EQ(config::chooseFileIfAllowed(prompt, platform::FileDialog::Open, "Open", "ini").result,
              platform::FileChoice::Result::Failed);
    EXPECT_EQ(prompt.asked().size(), 1u);
    config::setPreferences(saved);
}

// ---- Fuzz seeds ----

TEST(PreferencesFuzzSeeds, EverySeedRoundTrips)
{
    // Loads the seed files stored under this target name; roundTripHolds comes from the fuzz
    // source included above.
    const auto seeds = testing_support::fuzzSeeds("preferences_reader");
    for (const auto &seed : seeds)
        EXPECT_TRUE(
            preferences_fuzz::roundTripHolds(reinterpret_cast<const uint8_t *>(seed.bytes.data()), seed.bytes.size()))
            << seed.name;
    // The loop alone would pass with no seeds at all, so at least three must be present.
    EXPECT_GE(seeds.size(), 3u);
}

} // namespace
