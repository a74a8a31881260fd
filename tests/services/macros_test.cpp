// Macros and schedule lists as files: the macros folder, the schedule list's lines and file
// names, the numbered macro files of the menu, and the lines of a macro file.
#include "services/macros.h"

#include "config/settings_file.h"
#include "config/templates.h"
#include "platform/paths.h"
#include "platform/utf.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

using services::MacroCommand;
using services::ScheduleEntry;

namespace {

// Four sun-phase times handed to the parser; the tests show DAWN takes the first (6:15), DUSK the
// third (18:45) and NIGHT the fourth (21:05).
const std::array<config::TimeOfDay, 4> kSun{{{6, 15}, {8, 0}, {18, 45}, {21, 5}}};

// Builds a template record whose items keep the given order; macrosFolder finds its key in any
// letter case, as the "macros FOLDER" case below shows.
config::TemplateRecord templateWith(std::vector<std::pair<std::string, std::string>> items)
{
    config::TemplateRecord record;
    for (auto &[name, value] : items)
        record.items.push_back(config::TemplateItem{name, value});
    return record;
}

// Holds both outputs of one parse so a test can check the kept entries and the logged messages
// together.
struct Parsed {
    std::vector<ScheduleEntry> entries;
    std::vector<std::string> log;
};

// The bytes go through SettingsText first, so line splitting and text decoding are its work; the
// path given to the parser only appears inside log messages, as BadLinesAreLogged shows.
Parsed parse(const std::string &bytes)
{
    config::SettingsText text;
    text.parse(bytes);
    Parsed out;
    services::parseScheduleList(text, kSun, "/m/sch_list.txt", &out.entries, &out.log);
    return out;
}

// The third field is 0 in every expected entry, so the tests compare whole entries with operator==
// and never set it.
ScheduleEntry entry(uint8_t hour, uint8_t minute, std::string file)
{
    return ScheduleEntry{hour, minute, 0, std::move(file)};
}

// ---- the schedule list --------------------------------------------------------------------

TEST(ScheduleList, EntriesAndTheirFileNames)
{
    // Traced: "pan" gains ".txt"; "pan.bat" keeps what precedes its first '.' and gains ".txt";
    // "24:00" wraps to hour 0; the over-long name keeps its first 31 characters and gets no
    // extension. The '#', '/' and ';' lines and the 8-character "1:2=shor" give nothing, and the
    // line "end of list" ends the parse, so the 10:00 line after it never appears.
    const Parsed p = parse("# camera 3 schedule\n"
                           "07:30=pan\n"
                           "07:45=pan.bat\n"          // the extension becomes .txt
                           "24:00=midnight.txt\n"     // hour 24 is 0
                           "  09:05 = \"quoted.x.y\n" // one quote skipped, trimmed, from the first '.'
                           "12:00=a_name_that_is_far_too_long_for_the_list.txt\n"
                           "turn DUSK=lights_on\n" // sun phases anywhere in the line, any case
                           "x dawn=wake.cmd\n"
                           "mistyped=zz.txt\n" // no digits: 00:00
                           "/ 10:00=commented\n"
                           ";10:00=commented\n"
                           "1:2=shor\n" // 9 characters and more only
                           "end of list\n"
                           "10:00=after.txt\n");
    // Comments, short lines and the end line are skipped without any log message.
    EXPECT_TRUE(p.log.empty());
    EXPECT_EQ(p.entries, (std::vector<ScheduleEntry>{
                             entry(7, 30, "pan.txt"),
                             entry(7, 45, "pan.txt"),
                             entry(0, 0, "midnight.txt"),
                             entry(9, 5, "quoted.txt"),
                             entry(12, 0, "a_name_that_is_far_too_long_for"),
                             entry(18, 45, "lights_on.txt"),
                             entry(6, 15, "wake.txt"),
                             entry(0, 0, "zz.txt"),
                         }));
}

TEST(ScheduleList, BadLinesAreLogged)
{
    // Only a missing '=' and minutes above 59 are logged; hours from 25, the eleven-digit hour
    // included, are dropped with no message.
    const Parsed p = parse("07:30 pan.txt\n" // no '=': bad form
                           "07:75=pan.txt\n" // minutes above 59: bad time
                           "25:00=pan.txt\n" // hours from 25: skipped silently
                           "99999999999:00=x.txt\n"
                           "-5:00=minus.txt\n" // no leading digits: 00:00 like a mistyped key
                           "\xff\xfe garbage ==\n");
    // One message per bad line, in input order, each naming the list path passed by parse and
    // ending with a blank.
    EXPECT_EQ(p.log, (std::vector<std::string>{"Bad schedule form (TIME=file.txt) in /m/sch_list.txt ",
                                               "Bad schedule time 07:75 in /m/sch_list.txt "}));
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0], entry(0, 0, "minus.txt"));
    // The last line still yields an entry with hour 0; only its hour is pinned, not its file name.
    EXPECT_EQ(p.entries[1].hour, 0);
}

// All 100 lines are valid: hours run 10..19 and minutes 10..59, each with a distinct file name.
TEST(ScheduleList, AtMostTwentyEightEntries)
{
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += std::to_string(10 + i % 10) + ":" + std::to_string(10 + i % 50) + "=m" + std::to_string(i) + ".txt\n";
    const Parsed p = parse(text);
    // Only the first 28 lines in file order are kept, so the last kept entry comes from line i =
    // 27.
    ASSERT_EQ(p.entries.size(), 28u);
    EXPECT_EQ(p.entries[27].file, "m27.txt");
}

TEST(ScheduleList, LongLinesAreOneLineAndUtf16IsRead)
{
    // The rest of a 10,000-character line is dropped, never read as a line of its own.
    const std::string longLine =
        "08:00=long.txt " + std::string(300, 'x') + "09:00=hidden.txt" + std::string(10000, 'y') + "\n";
    // The value of the first line is cut at its first '.', so "long.txt" is all that survives; the
    // "09:00=hidden.txt" text inside the long line becomes neither an entry nor a line of its own.
    const Parsed p = parse(longLine + "10:00=next.txt\n");
    EXPECT_EQ(p.entries, (std::vector<ScheduleEntry>{entry(8, 0, "long.txt"), entry(10, 0, "next.txt")}));

    // UTF-16 input with CRLF endings is read like byte text: "pan.bat" becomes "pan.txt" and "end"
    // stops the list before the 08:00 line.
    const std::string utf16 = "\xff\xfe" + platform::utf16ToLeBytes(u"07:30=pan.bat\r\nend\r\n08:00=no.txt\r\n");
    EXPECT_EQ(parse(utf16).entries, (std::vector<ScheduleEntry>{entry(7, 30, "pan.txt")}));
}

// ---- the macros folder --------------------------------------------------------------------

class MacrosFolder : public testing::Test {
protected:
    // Points the data folder at a fresh temporary directory so relative macro folders resolve
    // under it; TearDown empties it again so later tests see no data folder.
    void SetUp() override { platform::setDataFolder(m_dir.path()); }
    void TearDown() override { platform::setDataFolder(""); }
    testing_support::TempDir m_dir;
};

TEST_F(MacrosFolder, RelativeAbsoluteAndRejected)
{
    std::string folder;
    // Surrounding blanks are trimmed and the trailing backslash becomes the closing '/', and a
    // relative name lands under <data folder>/macros/.
    config::TemplateRecord relative = templateWith({{"Macros folder", " cam3\\ "}});
    ASSERT_EQ(services::macrosFolder(&relative, &folder), 0u);
    EXPECT_EQ(folder, m_dir.path() + "/macros/cam3/");
    // macrosFolder leaves the record's value untouched; only the output string carries the cleaned
    // path.
    EXPECT_EQ(relative.items[0].value, " cam3\\ ") << "the record is not changed";

    config::TemplateRecord absolute = templateWith({{"macros FOLDER", "/srv/macros/"}});
    ASSERT_EQ(services::macrosFolder(&absolute, &folder), 0u);
    EXPECT_EQ(folder, "/srv/macros/");

    // "/" loses its separator and names the macros folder itself.
    config::TemplateRecord root = templateWith({{"Macros folder", "/"}});
    ASSERT_EQ(services::macrosFolder(&root, &folder), 0u);
    EXPECT_EQ(folder, m_dir.path() + "/macros/");
    config::TemplateRecord drive = templateWith({{"Macros folder", "c:"}});
    // Rejected values: a two-character absolute path gives 90 and a 300-character value 87; the
    // folder output is not checked after a failure.
    EXPECT_EQ(services::macrosFolder(&drive, &folder), 90u) << "an absolute path shorter than 3 characters";
    config::TemplateRecord tooLong = templateWith({{"Macros folder", std::string(300, 'a')}});
    EXPECT_EQ(services::macrosFolder(&tooLong, &folder), 87u);
    config::TemplateRecord none = templateWith({{"Camera name", "x"}});
    // A record without the key gives 2 and a null record 5.
    EXPECT_EQ(services::macrosFolder(&none, &folder), 2u);
    EXPECT_EQ(services::macrosFolder(nullptr, &folder), 5u);
}

TEST(MacroPath, NeverLeavesTheFolder)
{
    // An empty result means the name was refused because it climbs above the folder; backslashes
    // count as separators, as the "sub\\pan.txt" and "..\\..\\" cases show.
    EXPECT_EQ(services::macroPathIn("/m/", "pan.txt"), "/m/pan.txt");
    EXPECT_EQ(services::macroPathIn("/m/", "sub\\pan.txt"), "/m/sub/pan.txt");
    EXPECT_EQ(services::macroPathIn("/m/", "../x.txt"), "");
    EXPECT_EQ(services::macroPathIn("/m/", "sub/../../x"), "");
    EXPECT_EQ(services::macroPathIn("/m/", "..\\..\\etc\\passwd"), "");
    EXPECT_EQ(services::macroPathIn("/m/", ".."), "");
    // The schedule's name rule already turns every ".." into ".txt".
    EXPECT_EQ(services::scheduleFileName("../../etc/passwd"), ".txt");
    EXPECT_EQ(services::macroPathIn("/m/", services::scheduleFileName("..\\..\\x.bat")), "/m/.txt");
}

TEST_F(MacrosFolder, LoadScheduleList)
{
    std::filesystem::create_directories(m_dir.path() + "/macros/cam1");
    config::TemplateRecord record = templateWith({{"Macros folder", "cam1"}});
    std::vector<ScheduleEntry> entries{entry(1, 1, "old.txt")};
    // With no sch_list.txt in the folder the call returns 2 and still empties the earlier list, so
    // a failed load leaves no stale entries.
    EXPECT_EQ(services::loadScheduleList(&record, kSun, 1, &entries), 2u);
    EXPECT_TRUE(entries.empty());
    testing_support::writeFileOrDie(m_dir.path() + "/macros/cam1/sch_list.txt", "07:30=pan\nNIGHT=dark.bat\n");
    EXPECT_EQ(services::loadScheduleList(&record, kSun, 1, &entries), 0u);
    // NIGHT takes the fourth sun time, 21:05, and "dark.bat" gets ".txt".
    EXPECT_EQ(entries, (std::vector<ScheduleEntry>{entry(7, 30, "pan.txt"), entry(21, 5, "dark.txt")}));
    config::TemplateRecord drive = templateWith({{"Macros folder", "c:"}});
    // For "c:" loadScheduleList returns 87, while macrosFolder returns 90 for the same value.
    EXPECT_EQ(services::loadScheduleList(&drive, kSun, 1, &entries), 87u);
}

// ---- the menu -----------------------------------------------------------------------------

TEST_F(MacrosFolder, MenuSlots)
{
    const std::string folder = m_dir.path() + "/";
    // An empty folder gives one greyed "no macros found" item plus the Load item with id 10,
    // enabled when the second argument is true.
    EXPECT_EQ(services::macroMenuItems(services::listMacroMenu(folder), true),
              (std::vector<services::MacroMenuItem>{{"no macros found", true, 0}, {"&Load...", false, 10}}));

    // Traced: "0zero" and "10ten" take no slot, even though "10ten.txt" sorts before "1pan.txt";
    // the ".doc" file and sch_list.txt are not counted; ".TXT" is accepted; the long 9-prefixed
    // name leaves slot 9 empty; and the directory "5folder.txt" is skipped.
    for (const char *name : {"1pan.txt", "1zoom.txt", "3 tilt left.TXT", "10ten.txt", "0zero.txt", "4notes.doc",
                             "sch_list.txt", "9a_name_longer_than_31_chars.txt"})
        testing_support::writeFileOrDie(folder + name, "GET /x\n");
    std::filesystem::create_directories(folder + "5folder.txt");
    const services::MacroMenu menu = services::listMacroMenu(folder);
    // Bit n-1 stands for slot n, so 0b101 marks slots 1 and 3.
    EXPECT_EQ(menu.mask, 0b101u);
    EXPECT_EQ(menu.files[0], "1pan.txt") << "the first in name order wins";
    // The items always number ten: nine slots, ids 1..9, then Load with id 10.
    const std::vector<services::MacroMenuItem> items = services::macroMenuItems(menu, false);
    ASSERT_EQ(items.size(), 10u);
    // A filled slot shows its file name without the extension; an empty slot shows its bare
    // number, greyed.
    EXPECT_EQ(items[0], (services::MacroMenuItem{"1pan", false, 1}));
    EXPECT_EQ(items[1], (services::MacroMenuItem{"2", true, 2}));
    EXPECT_EQ(items[2], (services::MacroMenuItem{"3 tilt left", false, 3}));
    EXPECT_EQ(items[8], (services::MacroMenuItem{"9", true, 9}));
    // With false as the second argument the Load item is greyed.
    EXPECT_EQ(items[9], (services::MacroMenuItem{"&Load...", true, 10})) << "greyed without file dialogs";
}

// ---- macro lines ----------------------------------------------------------------------------

struct LineCase {
    // Becomes the test's name suffix and is all that PrintTo shows.
    const char *name;
    const char *line;
    MacroCommand command;
};

// Prints only the row name, so a failure names the row instead of dumping its raw fields.
void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class MacroLine : public testing::TestWithParam<LineCase> {};

TEST_P(MacroLine, Parses)
{
    EXPECT_EQ(services::parseMacroLine(GetParam().line), GetParam().command);
}

using K = MacroCommand::Kind;

// Rows worth noting: the keyword may be in any case and is followed by one or more blanks,
// trailing blanks are trimmed while inner blanks stay, and a keyword with no blank before the
// path, or a bare "GET", is ignored.
INSTANTIATE_TEST_SUITE_P(
    Rows, MacroLine,
    testing::Values(LineCase{"Get", "GET /cgi/pan?x=1", {K::Get, "/cgi/pan?x=1", ""}},
                    LineCase{"GetAnyCase", "get   /a b ", {K::Get, "/a b", ""}},
                    LineCase{"GetTooShort", "GET", {K::Ignored, "", ""}},
                    // "?" or a space ends the path; both give the same request.
                    LineCase{"PostQuestion", "POST /cgi/set?a=1&b=2", {K::Post, "/cgi/set", "a=1&b=2"}},
                    LineCase{"PostSpace", "post /cgi/set  a=1&b=2", {K::Post, "/cgi/set", "a=1&b=2"}},
                    LineCase{"PostFirstSeparatorWins", "POST /x y?z", {K::Post, "/x", "y?z"}},
                    LineCase{"PostNoBody", "POST /x", {K::Post, "/x", ""}},
                    LineCase{"End", "END here", {K::End, "", ""}},
                    LineCase{"Comment", "# GET /x", {K::Ignored, "", ""}},
                    LineCase{"GetWithoutBlank", "GET/x", {K::Ignored, "", ""}}),
    [](const testing::TestParamInfo<LineCase> &info) { return info.param.name; });

// A line of about 10,000 characters is cut to 999 and its rest dropped instead of becoming a new
// line; UTF-16 text loses its leading blanks and CRLF endings and comes back as UTF-8.
TEST(MacroFile, LinesAreCutAndUtf16IsConverted)
{
    config::SettingsText text;
    text.parse("GET /" + std::string(10000, 'a') + "\nGET /next\n");
    const std::vector<std::string> lines = services::macroFileLines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 999u);
    EXPECT_EQ(lines[1], "GET /next");

    config::SettingsText wide;
    wide.parse("\xff\xfe" + platform::utf16ToLeBytes(u"  POST /set?a=1\r\nGET /caf\u00e9\r\n"));
    EXPECT_EQ(services::macroFileLines(wide), (std::vector<std::string>{"POST /set?a=1", "GET /caf\xc3\xa9"}));
}

} // namespace
