/*
 * Tests the template reader and writer and the process-wide table of template slots, using files
 * written into a temporary data folder. Reading turns "i:" and "v:" lines into a record of
 * name/value items, applying the camera-name rule, folder trimming and credential unscrambling on
 * the way. Saving writes the record back as eight-bit text, with credentials scrambled under this
 * installation's basis. A slot is keyed by the file's path whatever its spelling: each load adds a
 * use and the last release frees the record. Results are numeric codes: 0 is success, 2 a missing
 * file, 9102 a file with no complete item list, and 87 a bad argument.
 */
#include "config/templates.h"

#include "config/credentials.h"
#include "fuzz/template_reader_check.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/utf.h"
#include "tests/support/temp_dir.h"
#include "tests/support/seeds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using config::TemplateItem;
using config::TemplateRecord;
using config::TemplateSlots;
using testing_support::readFileOrEmpty;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

// A data folder with its "templates" folder; every slot is emptied afterwards.
class TemplatesTest : public testing::Test {
protected:
    // The data folder is set before "templates" is created inside it, because relative template
    // names resolve against that folder. A failed mkdir ends the test before any read runs.
    void SetUp() override
    {
        platform::setDataFolder(m_dir.path());
        ASSERT_EQ(mkdir(m_dir.file("templates").c_str(), 0700), 0);
    }
    // The slot table is a singleton that outlives each test, so releaseAll keeps one test's loads
    // out of the next test's counts. The write limit is lifted here as well, in case a test
    // stopped before it lifted the limit itself.
    void TearDown() override
    {
        TemplateSlots::instance().releaseAll();
        platform::failWritesAfterForTests(SIZE_MAX, 0);
        platform::setDataFolder("");
    }

    // Names are relative to the templates folder, so "sub/gate.txt" names the file
    // <temp>/templates/sub/gate.txt.
    std::string templatePath(const std::string &name) const { return m_dir.file("templates/" + name); }
    void writeTemplate(const std::string &name, const std::string &text) const
    {
        writeFileOrDie(templatePath(name), text);
    }

    TempDir m_dir;
};

// Passing item id 0 means the lookup goes by name. Any nonzero result maps to "<missing>", which
// keeps an absent item apart from one whose value is empty.
std::string valueOf(TemplateRecord &record, std::string_view name)
{
    std::string *value = nullptr;
    return config::lookupItem(&record, 0, name, &value) == 0 ? *value : std::string("<missing>");
}

// The stored text of a credential under another installation's basis.
std::string foreignCredential(uint32_t basis)
{
    // The tag of `basis` followed by a fixed payload. Reading this under the own basis gives a
    // credential-mismatch result instead of a value.
    return std::string(config::findBasis(basis)->tag) + "QUJDREVGR0g=";
}

TEST_F(TemplatesTest, RoundTripKeepsItemsAndContinuationsAndDropsComments)
{
    // The input mixes forms the reader accepts: a '#' comment line, CRLF endings, "I=" as an item
    // marker, a tab before "i:", and blanks around a value. Further "v:" lines become nameless
    // continuation items. Nothing after the "END" line is read.
    writeTemplate("gate.txt", "# camera at the east gate\n"
                              "i:Camera name\r\nv:Gate\r\n"
                              "I=Camera driver\nv:jpgfeed\n"
                              "\ti:Special\nv:  BUFFER=2000  \n"
                              "v:VIEWSZ=640x480\n"
                              "v:VIEWAT=10,20\n"
                              "i:Port\nv:8080\n"
                              "END\n"
                              "i:Ignored\nv:after the end\n");
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("gate.txt", false, record), 0u);
    const std::vector<TemplateItem> expected = {{"Camera name", "Gate"},    {"Camera driver", "jpgfeed"},
                                                {"Special", "BUFFER=2000"}, {"", "VIEWSZ=640x480"},
                                                {"", "VIEWAT=10,20"},       {"Port", "8080"}};
    ASSERT_EQ(record.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(record.items[i].name, expected[i].name) << i;
        EXPECT_EQ(record.items[i].value, expected[i].value) << i;
    }
    EXPECT_EQ(record.fileName, "gate.txt");
    EXPECT_FALSE(record.utf16);

    // The flag is set by hand so the test can see a successful save clear it.
    record.modified = true;
    ASSERT_EQ(config::saveTemplate("copy.txt", record), 0u);
    EXPECT_FALSE(record.modified);
    // The saved form drops the comment and the END line and uses LF endings only. Continuations
    // are written as bare "v:" lines with no "i:" line before them.
    EXPECT_EQ(readFileOrEmpty(templatePath("copy.txt")),
              "i:Camera name\nv:Gate\ni:Camera driver\nv:jpgfeed\ni:Special\nv:BUFFER=2000\n"
              "v:VIEWSZ=640x480\nv:VIEWAT=10,20\ni:Port\nv:8080\n");
    struct stat st {};
    ASSERT_EQ(stat(templatePath("copy.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a template may hold credentials";

    // Reading the copy gives the same items again, so read followed by save is a fixed point for
    // this input.
    TemplateRecord again;
    ASSERT_EQ(config::readTemplate("copy.txt", false, again), 0u);
    ASSERT_EQ(again.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(again.items[i].name, expected[i].name) << i;
        EXPECT_EQ(again.items[i].value, expected[i].value) << i;
    }
}

TEST_F(TemplatesTest, Utf16TemplateKeepsItsFirstItemAndIsSavedAsEightBit)
{
    // The text is written as little-endian UTF-16 after the FF FE byte-order mark, and it holds
    // one non-ASCII letter.
    const std::u16string text = u"i:Camera name\r\nv:Tor Süd\r\ni:Port\r\nv:80\r\n";
    writeTemplate("wide.txt", std::string("\xFF\xFE", 2) + platform::utf16ToLeBytes(text));
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("wide.txt", false, record), 0u);
    EXPECT_TRUE(record.utf16);
    ASSERT_EQ(record.items.size(), 2u);
    EXPECT_EQ(record.items[0].name, "Camera name") << "the byte-order mark is not part of the first line";
    EXPECT_EQ(record.items[0].value, "Tor S_d") << "the camera-name rule replaces the non-ASCII letter";

    // Although record.utf16 is true, the save writes eight-bit text with LF endings and no
    // byte-order mark.
    ASSERT_EQ(config::saveTemplate("wide.txt", record), 0u);
    EXPECT_EQ(readFileOrEmpty(templatePath("wide.txt")), "i:Camera name\nv:Tor S_d\ni:Port\nv:80\n");
}

// One malformed input, and the result that both the direct read and the slot load must return for
// it.
struct BadFileCase {
    const char *name;
    const char *text; // null: no file at all
    uint32_t result;
};

class BadTemplateFiles : public TemplatesTest, public testing::WithParamInterface<BadFileCase> {};

TEST_P(BadTemplateFiles, AreRefusedWithoutARecord)
{
    const BadFileCase &c = GetParam();
    if (c.text)
        writeTemplate("bad.txt", c.text);
    TemplateRecord record;
    // The record is filled beforehand so the test can see that a failed read leaves the earlier
    // items in place.
    record.items = {{"Kept", "as it was"}};
    EXPECT_EQ(config::readTemplate("bad.txt", false, record), c.result);
    ASSERT_EQ(record.items.size(), 1u) << "a failed read leaves the record alone";
    // Only the result of the load is checked here, not what the slot argument holds afterwards.
    uint32_t slot = 99;
    EXPECT_EQ(TemplateSlots::instance().load("bad.txt", 0, false, &slot), c.result);
    EXPECT_EQ(TemplateSlots::instance().loadedCount(), 0u) << "a failed load frees its slot";
}

// A missing file gives 2. Every file that yields no complete item gives 9102, including a trailing
// name without a value and a lower-case "end" line before the value. A space before "i:" stops it
// being an item marker, while the round-trip test shows a tab is accepted.
INSTANTIATE_TEST_SUITE_P(
    Reader, BadTemplateFiles,
    testing::Values(BadFileCase{"missing_file", nullptr, 2},
                    BadFileCase{"last_item_without_value", "i:Camera name\nv:Gate\ni:Port\n", 9102},
                    BadFileCase{"empty_file", "", 9102}, BadFileCase{"comments_only", "# nothing\n\n", 9102},
                    BadFileCase{"value_without_item", "v:orphan\n", 9102},
                    BadFileCase{"space_indented_item_is_not_an_item", "  i:Port\nv:80\n", 9102},
                    BadFileCase{"end_before_the_value", "i:Port\nend\nv:80\n", 9102}),
    [](const testing::TestParamInfo<BadFileCase> &info) { return std::string(info.param.name); });

// A second "i:" line before any "v:" line does not replace the pending name. The value goes to
// "First" and "Second" is dropped.
TEST_F(TemplatesTest, SecondNameBeforeAValueIsIgnored)
{
    writeTemplate("t.txt", "i:First\ni:Second\nv:1\n");
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("t.txt", false, record), 0u);
    ASSERT_EQ(record.items.size(), 1u);
    EXPECT_EQ(record.items[0].name, "First");
}

struct SpellingCase {
    const char *name;
    const char *first;
    const char *second; // "@" stands for the data folder
};

class SameTemplateSpellings : public TemplatesTest, public testing::WithParamInterface<SpellingCase> {};

// The second spelling finds the first load's record and only adds a use. inUse counts the loads of
// one record, inUseTotal sums the uses over all slots, and loadedCount counts the occupied slots.
TEST_P(SameTemplateSpellings, ShareOneSlotUntilTheLastRelease)
{
    const SpellingCase &c = GetParam();
    ASSERT_EQ(mkdir(m_dir.file("templates/sub").c_str(), 0700), 0);
    writeTemplate("sub/gate.txt", "i:Camera name\nv:Gate\n");
    std::string second = c.second;
    // A leading "@" is replaced by the temporary data folder, which gives an absolute spelling of
    // the same file.
    if (second[0] == '@')
        second = m_dir.path() + second.substr(1);

    TemplateSlots &slots = TemplateSlots::instance();
    uint32_t a = 0, b = 0;
    ASSERT_EQ(slots.load(c.first, 0, false, &a), 0u);
    ASSERT_EQ(slots.load(second, 0, false, &b), 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(slots.loadedCount(), 1u);
    EXPECT_EQ(slots.inUseTotal(), 2u);
    ASSERT_NE(slots.record(a), nullptr);
    EXPECT_EQ(slots.record(a)->inUse, 2);
    EXPECT_EQ(slots.record(a)->fileName, c.first) << "the name as the first loader gave it";
    EXPECT_EQ(slots.isLoaded(second), a);

    // The first release leaves the record with one use. The second frees it, after which record(a)
    // returns null and the name is no longer loaded.
    EXPECT_EQ(slots.release(a), 0u);
    EXPECT_EQ(slots.record(a)->inUse, 1);
    EXPECT_EQ(slots.release(b), 0u);
    EXPECT_EQ(slots.record(a), nullptr) << "the last release frees the record";
    EXPECT_FALSE(slots.isLoaded(c.first).has_value());
    EXPECT_EQ(slots.loadedCount(), 0u);
    EXPECT_EQ(slots.release(a), 87u) << "an empty slot has no use to release";
}

// The spellings matched: letter case, "." segments, backslash separators, ".." with doubled
// slashes, and an absolute path under the data folder.
INSTANTIATE_TEST_SUITE_P(Slots, SameTemplateSpellings,
                         testing::Values(SpellingCase{"same_name", "sub/gate.txt", "sub/gate.txt"},
                                         SpellingCase{"letter_case", "sub/gate.txt", "SUB/Gate.TXT"},
                                         SpellingCase{"dot_slash", "sub/gate.txt", "./sub/./gate.txt"},
                                         SpellingCase{"backslash", "sub/gate.txt", "sub\\gate.txt"},
                                         SpellingCase{"dot_dot", "sub/gate.txt", "sub/../sub//gate.txt"},
                                         SpellingCase{"absolute", "sub/gate.txt", "@/templates/sub/gate.txt"}),
                         [](const testing::TestParamInfo<SpellingCase> &info) { return std::string(info.param.name); });

// Each slot receives a distinct file, and the slots are handed out in index order starting from 0.
TEST_F(TemplatesTest, FullSlotTableGivesOneUntilASlotIsReleased)
{
    TemplateSlots &slots = TemplateSlots::instance();
    for (uint32_t i = 0; i < config::kTemplateSlots; ++i) {
        const std::string name = "cam" + std::to_string(i) + ".txt";
        writeTemplate(name, "i:Camera name\nv:Cam " + std::to_string(i) + "\n");
        uint32_t slot = 0;
        ASSERT_EQ(slots.load(name, 0, false, &slot), 0u) << name;
        EXPECT_EQ(slot, i);
    }
    writeTemplate("extra.txt", "i:Camera name\nv:Extra\n");
    uint32_t slot = 0;
    // With the table full the result is 1, for an existing file and a missing one alike.
    EXPECT_EQ(slots.load("extra.txt", 0, false, &slot), 1u);
    EXPECT_EQ(slots.load("missing.txt", 0, false, &slot), 1u) << "the slot is claimed before the file is read";
    // cam7 is already loaded, so it gains a second use at slot 7. That extra use is why inUseTotal
    // ends at kTemplateSlots + 1.
    EXPECT_EQ(slots.load("cam7.txt", 0, false, &slot), 0u) << "a loaded template needs no new slot";
    EXPECT_EQ(slot, 7u);

    // Slot 42 has a single use, so one release frees it. The test assumes kTemplateSlots is
    // greater than 42.
    EXPECT_EQ(slots.release(42), 0u);
    ASSERT_EQ(slots.load("extra.txt", 0, false, &slot), 0u);
    EXPECT_EQ(slot, 42u) << "the first empty slot is taken";
    EXPECT_EQ(slots.loadedCount(), config::kTemplateSlots);
    EXPECT_EQ(slots.inUseTotal(), config::kTemplateSlots + 1);
}

TEST_F(TemplatesTest, SlotArgumentsAreChecked)
{
    TemplateSlots &slots = TemplateSlots::instance();
    uint32_t slot = 0;
    // Each of these checks gives 87: an empty name, a null out-pointer, a path over 260 characters
    // once made full, and a slot index equal to kTemplateSlots, the first one out of range. addUse
    // on an empty slot also gives 87, while record() of an out-of-range index gives null.
    EXPECT_EQ(slots.load("", 0, false, &slot), 87u);
    EXPECT_EQ(slots.load("gate.txt", 0, false, nullptr), 87u);
    EXPECT_EQ(slots.load(std::string(300, 'x'), 0, false, &slot), 87u) << "the full path must fit 260 characters";
    EXPECT_EQ(slots.release(config::kTemplateSlots), 87u);
    EXPECT_EQ(slots.addUse(0), 87u);
    EXPECT_EQ(slots.record(config::kTemplateSlots), nullptr);
}

// A record is read-only when its name part starts with "ro_" in any case, when it is created by a
// load with kTemplateReadOnly, or when the user may not write its file.
TEST_F(TemplatesTest, ReadOnlyTemplates)
{
    const std::string text = "i:Camera name\nv:Gate\n";
    writeTemplate("ro_gate.txt", text);
    writeTemplate("RO_WHT_lobby.txt", text);
    writeTemplate("plain.txt", text);
    writeTemplate("locked.txt", text);
    TemplateSlots &slots = TemplateSlots::instance();
    uint32_t slot = 0;

    ASSERT_EQ(slots.load("ro_gate.txt", 0, false, &slot), 0u);
    EXPECT_TRUE(slots.record(slot)->readOnly());
    ASSERT_EQ(slots.load("RO_WHT_lobby.txt", 0, false, &slot), 0u) << "ro_wht_ templates still load";
    EXPECT_TRUE(slots.record(slot)->readOnly());
    ASSERT_EQ(slots.load("plain.txt", 0, false, &slot), 0u);
    EXPECT_FALSE(slots.record(slot)->readOnly());
    const uint32_t plainSlot = slot;
    // plain.txt is already loaded, so this load only adds a use and its flag is not applied.
    ASSERT_EQ(slots.load("plain.txt", config::kTemplateReadOnly, false, &slot), 0u);
    EXPECT_FALSE(slots.record(plainSlot)->readOnly()) << "a further use does not change the shared record";

    // After releaseAll the same load creates a fresh record, and a fresh record does take the
    // flag.
    TemplateSlots::instance().releaseAll();
    ASSERT_EQ(slots.load("plain.txt", config::kTemplateReadOnly, false, &slot), 0u);
    EXPECT_TRUE(slots.record(slot)->readOnly()) << "a read-only group makes a new record read-only";

    // Root is not held back by permission bits, so mode 0444 would not make the file unwritable
    // for root.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    ASSERT_EQ(chmod(templatePath("locked.txt").c_str(), 0444), 0);
    ASSERT_EQ(slots.load("locked.txt", 0, false, &slot), 0u);
    EXPECT_TRUE(slots.record(slot)->readOnly()) << "a file the user may not write";
    // isTemplateReadOnlyTarget looks at the file on disk: an existing unwritable file is true, and
    // a file that does not exist yet is false.
    EXPECT_TRUE(config::isTemplateReadOnlyTarget("locked.txt"));
    EXPECT_FALSE(config::isTemplateReadOnlyTarget("plain.txt"));
    EXPECT_FALSE(config::isTemplateReadOnlyTarget("new.txt")) << "a file not there yet can be created";
}

struct PrefixCase {
    const char *path;
    bool readOnly;
    bool noGroup;
};

class NamePrefixes : public testing::TestWithParam<PrefixCase> {};

TEST_P(NamePrefixes, LookAtTheNamePartOnly)
{
    const PrefixCase &c = GetParam();
    EXPECT_EQ(config::hasReadOnlyPrefix(c.path), c.readOnly);
    EXPECT_EQ(config::hasNoGroupPrefix(c.path), c.noGroup);
}

// Only the part after the last '/' or '\\' counts, in any letter case. In "ro_/gate.txt" the
// prefix belongs to a folder name. "ro_wht_" counts as both read-only and no-group. "rogate" and
// "gate_ro_" lack the exact leading prefix.
INSTANTIATE_TEST_SUITE_P(
    Templates, NamePrefixes,
    testing::Values(PrefixCase{"ro_gate.txt", true, false}, PrefixCase{"RO_WHT_lobby.txt", true, true},
                    PrefixCase{"/data/x/Ro_Wht_a.txt", true, true}, PrefixCase{"c:\\tpl\\ro_gate.txt", true, false},
                    PrefixCase{"ro_/gate.txt", false, false}, PrefixCase{"rogate.txt", false, false},
                    PrefixCase{"gate_ro_.txt", false, false}));

// The characters kept in these cases are letters, digits, space, '-', '.', '@' and '_'. Characters
// such as '#', '(' and ')' become '_'.
TEST(CameraNameRule, KeepsTheAllowedCharacters)
{
    EXPECT_EQ(config::applyCameraNameRule("Gate #2 (east)"), "Gate _2 _east_");
    EXPECT_EQ(config::applyCameraNameRule("cam-1.front@yard_A z"), "cam-1.front@yard_A z");
    // ü takes two UTF-8 bytes and € takes three, yet each becomes a single '_', just as '/' and
    // the tab do. That yields six characters from the four-letter input plus the tab.
    EXPECT_EQ(config::applyCameraNameRule("Tür/€\t"), "T_r___") << "one underscore per character";
    EXPECT_EQ(config::applyCameraNameRule(""), "");
}

TEST_F(TemplatesTest, CameraNameRuleAppliesOnReadToTheCameraNameOnly)
{
    // The rule matches "CAMERA NAME" whatever its letter case, but only as a whole name. "Camera
    // names" is a different item, so its value keeps the '#'.
    writeTemplate("t.txt", "i:CAMERA NAME\nv:Gate #2 (east)\ni:Camera names\nv:a#b\n");
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("t.txt", false, record), 0u);
    EXPECT_EQ(record.items[0].value, "Gate _2 _east_");
    EXPECT_EQ(record.items[1].value, "a#b");
}

TEST_F(TemplatesTest, ItemLookupResults)
{
    // A 45-character item name, of which the reader keeps only the first 39 characters.
    const std::string name45(45, 'n');
    writeTemplate("t.txt", "i:Camera name\nv:Gate\ni:Special\nv:BUFFER=64\nv:VIEWSZ=640x480\n"
                           "i:Port\nv:80\ni:port\nv:81\ni:" +
                               name45 + "\nv:long\n");
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("t.txt", false, record), 0u);

    std::string *value = nullptr;
    uint32_t index = 99;
    // With an item id the name argument stays empty, and index receives the item's position in
    // record.items.
    EXPECT_EQ(config::lookupItem(&record, config::kItemCameraName, {}, &value, &index), 0u);
    EXPECT_EQ(*value, "Gate");
    EXPECT_EQ(index, 0u);
    // Names match regardless of letter case. Items 0 to 2 are the camera name, Special and its
    // continuation, so "Port" sits at index 3, ahead of "port" at index 4.
    EXPECT_EQ(config::lookupItem(&record, 0, "PORT", &value, &index), 0u);
    EXPECT_EQ(*value, "80") << "the first equal name wins";
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(config::lookupItem(&record, 0, "Por", &value), 2u) << "whole names only";
    // Result 2 means no item matched.
    EXPECT_EQ(config::lookupItem(&record, 0, "", &value), 2u) << "continuations have no name to match";
    EXPECT_EQ(config::lookupItem(&record, config::kItemRecordFolder, {}, &value), 2u);
    EXPECT_EQ(config::lookupItem(&record, 0, name45, &value), 2u) << "the stored name was cut to 39";
    EXPECT_EQ(config::lookupItem(&record, 0, name45.substr(0, 39), &value), 0u);
    EXPECT_EQ(*value, "long");
    // An item id outside the known range gives 87, and a null record gives 5.
    EXPECT_EQ(config::lookupItem(&record, 99, {}, &value), 87u);
    EXPECT_EQ(config::lookupItem(nullptr, config::kItemCameraName, {}, &value), 5u);

    // A slot index out of range gives 87, while an in-range slot that holds no record yet gives 5.
    EXPECT_EQ(config::lookupItemInSlot(config::kTemplateSlots, config::kItemCameraName, {}, &value), 87u);
    EXPECT_EQ(config::lookupItemInSlot(0, config::kItemCameraName, {}, &value), 5u);
    uint32_t slot = 0;
    ASSERT_EQ(TemplateSlots::instance().load("t.txt", 0, false, &slot), 0u);
    EXPECT_EQ(config::lookupItemInSlot(slot, config::kItemSpecial, {}, &value), 0u);
    EXPECT_EQ(*value, "BUFFER=64");
}

struct FolderCase {
    const char *name;
    const char *item;
    const char *stored;
    const char *returned;
};

class FolderItems : public testing::TestWithParam<FolderCase> {};

// For the folder items the lookup first trims blanks and then removes one trailing '/' or '\\'. It
// writes that result back into the item itself.
TEST_P(FolderItems, LoseOneTrailingSeparator)
{
    const FolderCase &c = GetParam();
    TemplateRecord record;
    record.items = {{"Camera name", "Gate"}, {c.item, c.stored}};
    std::string *value = nullptr;
    ASSERT_EQ(config::lookupItem(&record, 0, c.item, &value), 0u);
    EXPECT_EQ(*value, c.returned);
    EXPECT_EQ(record.items[1].value, c.returned) << "the stored value itself is changed";
}

INSTANTIATE_TEST_SUITE_P(Lookup, FolderItems,
                         testing::Values(FolderCase{"backslash", "Record folder", "D:\\rec\\", "D:\\rec"},
                                         FolderCase{"slash", "Record folder", "/srv/rec/", "/srv/rec"},
                                         FolderCase{"only_one_removed", "Record folder", "/srv/rec//", "/srv/rec/"},
                                         FolderCase{"mixed_only_one_removed", "record FOLDER", "rec/\\", "rec/"},
                                         FolderCase{"blanks_trimmed_first", "Record folder", " rec\\ \t", "rec"},
                                         FolderCase{"none_to_remove", "Record folder", "rec", "rec"},
                                         FolderCase{"macros_folder", "Macros folder", "macros\\", "macros"},
                                         FolderCase{"other_items_untouched", "Port", "80/", "80/"}),
                         [](const testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

TEST(TemplateTexts, HostItemNamesAndStatistics)
{
    // hostItemName maps an item id to its display text and gives null for an unknown id such as
    // 102.
    EXPECT_STREQ(config::hostItemName(config::kItemKeepDays), "Keep recordings, days");
    EXPECT_STREQ(config::hostItemName(config::kItemMaxRingPeriod), "Max-ring period");
    EXPECT_EQ(config::hostItemName(102), nullptr);
    // The statistics arguments are groups, the group maximum, unique templates, the template
    // maximum and the total in-use count, in that order, joined with CRLF line breaks.
    EXPECT_EQ(config::templateStatisticsText(3, 32, 5, 100, 7),
              " \r\n Groups: 3 (max. 32)\r\n Unique templates: 5 (max. 100) \r\n All templates in-use count: 7 "
              "\r\n\r\n  In-use count also counts templates  \r\n  used in more than one group  ");
    EXPECT_EQ(config::groupTemplateStatisticsText(4), " \r\n Templates in group: 4 ");
}

// User name, Password and Backup password are credential items, which are saved scrambled and
// unscrambled on read.
TEST_F(TemplatesTest, CredentialsAreStoredScrambledAndReadBack)
{
    TemplateRecord record;
    record.items = {
        {"Camera name", "Gate"}, {"User name", "admin"}, {"Password", " pässwörd €1 "}, {"Backup password", ""}};
    ASSERT_EQ(config::saveTemplate("cred.txt", record), 0u);
    const std::string text = readFileOrEmpty(templatePath("cred.txt"));
    EXPECT_EQ(text.find("admin"), std::string::npos);
    EXPECT_EQ(text.find("pässwörd"), std::string::npos);
    // The scrambled value starts with the own basis's tag right after "v:".
    EXPECT_NE(text.find("i:User name\nv:" + std::string(config::findBasis(config::kOwnBasis)->tag)), std::string::npos);
    EXPECT_NE(text.find("i:Backup password\nv:\n"), std::string::npos) << "an empty credential is a bare v:";

    TemplateRecord back;
    ASSERT_EQ(config::readTemplate("cred.txt", false, back), 0u);
    EXPECT_EQ(valueOf(back, "User name"), "admin");
    EXPECT_EQ(valueOf(back, "Password"), " pässwörd €1 ") << "blanks inside the scrambled text survive";
    EXPECT_EQ(valueOf(back, "Backup password"), "");

    TemplateRecord blank;
    // With the blank argument true the credentials come back empty, while the other items read as
    // usual.
    ASSERT_EQ(config::readTemplate("cred.txt", true, blank), 0u);
    EXPECT_EQ(valueOf(blank, "User name"), "");
    EXPECT_EQ(valueOf(blank, "Password"), "");
    EXPECT_EQ(valueOf(blank, "Camera name"), "Gate");
}

TEST_F(TemplatesTest, CredentialOfAnotherBasisFailsTheLoadUnlessBlanked)
{
    writeTemplate("other.txt", "i:Camera name\nv:Gate\ni:Password\nv:" + foreignCredential(3) + "\n");
    writeTemplate("plain.txt", "i:Camera name\nv:Gate\ni:User name\nv:admin\n");
    TemplateSlots &slots = TemplateSlots::instance();
    uint32_t slot = 0;

    const uint32_t other = slots.load("other.txt", 0, false, &slot);
    EXPECT_TRUE(config::isCredentialMismatch(other));
    // The mismatch result combines 0x4040 with the expected basis shifted left by 16 and the found
    // basis shifted left by 24. expectedBasis and foundBasis take those two fields back out.
    EXPECT_EQ(other, 0x4040u | config::kOwnBasis << 16 | 3u << 24);
    EXPECT_EQ(config::expectedBasis(other), config::kOwnBasis);
    EXPECT_EQ(config::foundBasis(other), 3u);
    // The failed load also freed the slot it had claimed.
    EXPECT_EQ(slots.loadedCount(), 0u);

    const uint32_t untagged = slots.load("plain.txt", 0, false, &slot);
    // A plain-text credential has no tag, so the found basis is 0 and only the expected basis
    // appears above 0x4040.
    EXPECT_EQ(untagged, 0x4040u | config::kOwnBasis << 16) << "a plain-text password is untagged: basis 0";

    // With blanking, the foreign credential is dropped and the load succeeds.
    ASSERT_EQ(slots.load("other.txt", 0, true, &slot), 0u);
    EXPECT_EQ(valueOf(*slots.record(slot), "Password"), "");
    EXPECT_EQ(valueOf(*slots.record(slot), "Camera name"), "Gate");
}

TEST_F(TemplatesTest, FailedSaveLeavesTheOldFileByteIdentical)
{
    const std::string old = "# hand-written\ni:Camera name\nv:Old\n";
    writeTemplate("gate.txt", old);
    TemplateRecord record;
    record.fileName = "gate.txt";
    record.modified = true;
    // 40 items of over 100 bytes each go well past the 1000-byte write limit, so the save fails
    // partway through the write.
    for (int i = 0; i < 40; ++i)
        record.items.push_back({"Item " + std::to_string(i), std::string(100, 'v')});

    // From here every write fails with ENOSPC once 1000 bytes are written. The call with SIZE_MAX
    // and 0 lifts the limit.
    platform::failWritesAfterForTests(1000, ENOSPC);
    EXPECT_EQ(config::saveTemplate("gate.txt", record), static_cast<uint32_t>(ENOSPC));
    platform::failWritesAfterForTests(SIZE_MAX, 0);
    // The old file, hand-written comment included, is unchanged, so a failed save leaves no
    // partial file in its place.
    EXPECT_EQ(readFileOrEmpty(templatePath("gate.txt")), old);
    EXPECT_TRUE(record.modified) << "only a successful save clears the flag";

    // A target folder that does not exist gives 5.
    EXPECT_EQ(config::saveTemplate("no/such/folder/gate.txt", record), 5u);
}

struct UnwritableCase {
    const char *name;
    std::vector<TemplateItem> items;
    uint32_t result;
};

class UnwritableRecords : public TemplatesTest, public testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableRecords, AreRefusedBeforeTheOldFileIsTouched)
{
    const UnwritableCase &c = GetParam();
    writeTemplate("gate.txt", "i:Camera name\nv:Old\n");
    TemplateRecord record;
    record.items = c.items;
    EXPECT_EQ(config::saveTemplate("gate.txt", record), c.result);
    EXPECT_EQ(readFileOrEmpty(templatePath("gate.txt")), "i:Camera name\nv:Old\n");
}

// A line break in a value gives EINVAL. A 258-character value gives EINVAL, while 257 characters
// still fit, as the longest-values test shows. A credential one byte over kMaxCredentialBytes
// gives EOVERFLOW, and a zero byte inside a credential gives EINVAL.
INSTANTIATE_TEST_SUITE_P(
    Save, UnwritableRecords,
    testing::Values(UnwritableCase{"line_break_in_a_value", {{"Setup", "a\nend"}}, EINVAL},
                    UnwritableCase{"value_longer_than_a_line", {{"Setup", std::string(258, 'x')}}, EINVAL},
                    UnwritableCase{"credential_too_long",
                                   {{"Password", std::string(config::kMaxCredentialBytes + 1, 'p')}},
                                   EOVERFLOW},
                    UnwritableCase{"zero_byte_in_a_credential", {{"Password", std::string("a\0b", 3)}}, EINVAL}),
    [](const testing::TestParamInfo<UnwritableCase> &info) { return std::string(info.param.name); });

TEST_F(TemplatesTest, BlankItemNameFirstSurvivesASave)
{
    // Blank after trimming: an item without a name, which a bare "v:" line cannot carry first.
    writeTemplate("t.txt", "i:  \nv:first\ni:Port\nv:80\n");
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("t.txt", false, record), 0u);
    ASSERT_EQ(record.items.size(), 2u);
    EXPECT_EQ(record.items[0].name, "");
    ASSERT_EQ(config::saveTemplate("t.txt", record), 0u);
    // The empty first name is written as a bare "i:" line, so on reading back it stays a named
    // item and does not become a continuation.
    EXPECT_EQ(readFileOrEmpty(templatePath("t.txt")), "i:\nv:first\ni:Port\nv:80\n");
    TemplateRecord back;
    ASSERT_EQ(config::readTemplate("t.txt", false, back), 0u);
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.items[0].value, "first");
}

TEST_F(TemplatesTest, LongestValuesThatFitReadBack)
{
    TemplateRecord record;
    // The longest credential a save takes, and a plain value that fills a whole line.
    record.items = {{"Password", std::string(config::kMaxCredentialBytes, 'p')},
                    {"Setup", std::string(257, 's')},
                    {std::string(45, 'n'), "cut"}};
    // The 45-character name is saved in its cut form of 39 characters, the length the reader would
    // keep.
    ASSERT_EQ(config::saveTemplate("long.txt", record), 0u);
    TemplateRecord back;
    ASSERT_EQ(config::readTemplate("long.txt", false, back), 0u);
    ASSERT_EQ(back.items.size(), 3u);
    EXPECT_EQ(back.items[0].value, record.items[0].value);
    EXPECT_EQ(back.items[1].value, record.items[1].value);
    EXPECT_EQ(back.items[2].name, std::string(39, 'n')) << "names are written as the reader keeps them";
}

// A reload reads the file again into the same slot, replacing the items while keeping the use
// count: 2 here, after addUse.
TEST_F(TemplatesTest, ReloadReplacesItemsAndKeepsUses)
{
    writeTemplate("gate.txt", "i:Camera name\nv:Gate\n");
    TemplateSlots &slots = TemplateSlots::instance();
    uint32_t slot = 0;
    ASSERT_EQ(slots.load("gate.txt", 0, false, &slot), 0u);
    ASSERT_EQ(slots.addUse(slot), 0u);
    writeTemplate("gate.txt", "i:Camera name\nv:Gate 2\ni:Port\nv:81\n");
    ASSERT_EQ(slots.reload(slot), 0u);
    EXPECT_EQ(slots.record(slot)->items.size(), 2u);
    EXPECT_EQ(slots.record(slot)->inUse, 2);

    writeTemplate("gate.txt", "i:Camera name\n");
    // "i:Camera name" with no value gives 9102, and the record keeps its previous items.
    EXPECT_EQ(slots.reload(slot), 9102u);
    EXPECT_EQ(valueOf(*slots.record(slot), "Port"), "81") << "a failed reload keeps the record";
    // Only one template is loaded, so the slot after it holds nothing and the reload gives 87.
    EXPECT_EQ(slots.reload(slot + 1), 87u);
}

// The seeds of the reader's fuzz target, replayed with the fuzz target's own checks.
TEST(TemplateFuzzSeeds, ReadAndSaveWithoutHarm)
{
    const auto seeds = testing_support::fuzzSeeds("template_reader");
    for (const auto &seed : seeds) {
        // checkTemplateBytes returns a text that describes the fault, or null when the seed passes
        // the checks.
        const char *fault = fuzzcheck::checkTemplateBytes(seed.bytes);
        EXPECT_EQ(fault, nullptr) << seed.name << ": " << (fault ? fault : "");
    }
    EXPECT_GE(seeds.size(), 5u);

    // The seeds hold what they are there for.
    const auto seed = [&seeds](const std::string &file) {
        for (const auto &s : seeds)
            if (s.name.size() >= file.size() && s.name.compare(s.name.size() - file.size(), file.size(), file) == 0)
                return s.bytes;
        return std::string();
    };
    TemplateRecord record;
    // parseTemplate applies the same rules as readTemplate, but to bytes held in memory.
    ASSERT_EQ(config::parseTemplate(seed("/written_form.txt"), false, record), 0u);
    EXPECT_EQ(valueOf(record, "Password"), "pässwörd €1");
    EXPECT_EQ(valueOf(record, "Record folder"), "D:\\rec");
    EXPECT_TRUE(config::isCredentialMismatch(config::parseTemplate(seed("/other_basis.txt"), false, record)));
    EXPECT_EQ(config::parseTemplate(seed("/item_without_value.txt"), false, record), 9102u);
}

} // namespace
