/*
 * Tests the plain-text settings format in both directions, from raw bytes to items and from items
 * back to a file on disk. SettingsText::parse turns bytes into lines. The bytes may be 8-bit text,
 * text with a leading UTF-8 mark, or UTF-16LE with a mark. pieces() cuts those lines into
 * capacity-limited pieces, classifyLine labels each piece, and readItems pairs name and value
 * lines into items. formatItems and writeSettingsFile cover writing, and SettingsText::read covers
 * opening. Any write failure injected with platform::failWritesAfterForTests is reset inside the
 * same test, so later tests write normally.
 */
#include "config/settings_file.h"

#include "platform/file_io.h"
#include "platform/utf.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

using config::Classified;
using config::LineKind;
using testing_support::readFileOrEmpty;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

// One row of the classification table; name becomes the test's name suffix, while key and field
// are only checked when kind is Keyed.
struct ClassifyCase {
    const char *name;
    const char *line;
    LineKind kind;
    char key;
    const char *field;
};

class ClassifyTable : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTable, Classifies)
{
    const ClassifyCase &c = GetParam();
    // "iv" is the set of accepted key letters: upper-case letters in the rows are matched and
    // reported lower-case, and "x:5" is ignored because x is not in the set.
    const Classified got = config::classifyLine(c.line, "iv");
    EXPECT_EQ(got.kind, c.kind);
    // Only keyed results carry a key and field, so End and Ignored rows skip those comparisons.
    if (c.kind == LineKind::Keyed) {
        EXPECT_EQ(got.key, c.key);
        EXPECT_EQ(got.field, c.field);
    }
}

// The rows fix the rules: ':' or '=' separates the key, a single leading tab is skipped but
// leading spaces make the line ignored, and any line beginning with "end" in any case ends
// reading, even "Endless comment", while "en" alone does not. The field keeps whatever follows the
// separator, trailing newline included.
INSTANTIATE_TEST_SUITE_P(
    Lines, ClassifyTable,
    testing::Values(ClassifyCase{"item_colon", "i:Camera name\n", LineKind::Keyed, 'i', "Camera name\n"},
                    ClassifyCase{"item_equals", "i=Port", LineKind::Keyed, 'i', "Port"},
                    ClassifyCase{"upper_item_colon", "I:Port", LineKind::Keyed, 'i', "Port"},
                    ClassifyCase{"upper_item_equals", "I=Port", LineKind::Keyed, 'i', "Port"},
                    ClassifyCase{"value", "v:Gate", LineKind::Keyed, 'v', "Gate"},
                    ClassifyCase{"tab_indented_is_read", "\ti:Port", LineKind::Keyed, 'i', "Port"},
                    ClassifyCase{"control_characters_skipped", "\x01\x1f v:x", LineKind::Ignored, 0, ""},
                    ClassifyCase{"space_indented_is_ignored", "  i:Port", LineKind::Ignored, 0, ""},
                    ClassifyCase{"end", "end", LineKind::End, 0, ""},
                    ClassifyCase{"END", "END\n", LineKind::End, 0, ""},
                    ClassifyCase{"word_starting_with_end", "Endless comment", LineKind::End, 0, ""},
                    ClassifyCase{"tab_then_end", "\tEnd", LineKind::End, 0, ""},
                    ClassifyCase{"en_is_not_end", "en", LineKind::Ignored, 0, ""},
                    ClassifyCase{"other_letter", "x:5", LineKind::Ignored, 0, ""},
                    ClassifyCase{"letter_without_separator", "iPort", LineKind::Ignored, 0, ""},
                    ClassifyCase{"comment", "# a comment", LineKind::Ignored, 0, ""},
                    ClassifyCase{"empty", "", LineKind::Ignored, 0, ""}),
    [](const testing::TestParamInfo<ClassifyCase> &info) { return std::string(info.param.name); });

TEST(SettingsFields, CopyStopsAtLineEndCutsAtCapacityAndTrims)
{
    // The field stops at the CR and is trimmed of spaces at both ends, so the rest after the line
    // end never leaks in.
    EXPECT_EQ(config::copyField("  Gate  \r\nrest", 260), "Gate");
    // Passing false turns trimming off, so the surrounding tabs survive.
    EXPECT_EQ(config::copyField("\tGate\t", 260, false), "\tGate\t");
    // 45 characters are cut to 39 at the item-name capacity.
    EXPECT_EQ(config::copyField(std::string(45, 'n'), config::kItemNameField), std::string(39, 'n'));
    // Capacity counts characters: 39 two-byte characters are kept whole.
    std::string wide;
    for (int i = 0; i < 45; ++i)
        wide += "\xC3\xA9";
    // 45 copies of a two-byte character, 90 bytes, are cut to 39 characters, which is 78 bytes, so
    // no character is split in half.
    const std::string cut = config::copyField(wide, config::kItemNameField);
    EXPECT_EQ(platform::utf8Length(cut), 39u);
    EXPECT_EQ(cut.size(), 78u);
}

TEST(SettingsText, LineEndsEncodingsAndPieces)
{
    config::SettingsText text;
    // CRLF, LF and a lone CR each end a line, and every piece ends in "\n", including the last
    // line that had none.
    text.parse("a\r\nb\nc\rd");
    EXPECT_FALSE(text.utf16());
    EXPECT_EQ(text.pieces(260), (std::vector<std::string>{"a\n", "b\n", "c\n", "d\n"}));

    // A long line comes in pieces of 259 characters, each examined as a line of its own.
    text.parse("v:" + std::string(300, 'x') + "\ni:Next");
    // With capacity 260 a piece holds 259 characters: "v:" plus 257 x's fills the first piece,
    // which gets no newline, and the remaining 43 x's form the second.
    const auto pieces = text.pieces(260);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 259u);
    EXPECT_EQ(pieces[1], std::string(43, 'x') + "\n");
    EXPECT_EQ(pieces[2], "i:Next\n");

    // A NUL ends the line's text.
    text.parse(std::string("v:ab\0cd\nv:e", 11));
    // Everything after the NUL up to the line end ("cd") is dropped, and the next line is still
    // read.
    EXPECT_EQ(text.pieces(260), (std::vector<std::string>{"v:ab\n", "v:e\n"}));

    // UTF-16LE with a byte-order mark, odd trailing byte dropped.
    const std::string utf16 = "\xFF\xFE" + platform::utf16ToLeBytes(u"i:Caf\u00e9\r\nv:1\r\n") + "\x41";
    text.parse(utf16);
    EXPECT_TRUE(text.utf16());
    EXPECT_EQ(text.pieces(260), (std::vector<std::string>{"i:Caf\xC3\xA9\n", "v:1\n"}));

    // A lone byte-order-mark byte is not UTF-16.
    text.parse("\xFF");
    // One 0xFF byte is too short to be a UTF-16 mark, so the input stays 8-bit text.
    EXPECT_FALSE(text.utf16());
}

TEST(SettingsText, Utf8ByteOrderMarkIsNoPartOfTheFirstLine)
{
    // What editors that mark UTF-8 write: the first item must still be found.
    config::SettingsText text;
    // The mark is skipped, so "i:" starts the first line and the first item is paired with its
    // value.
    text.parse("\xEF\xBB\xBFi:Camera name\r\nv:Caf\xC3\xA9 door\r\n");
    EXPECT_FALSE(text.utf16());
    const auto items = config::readItems(text, true);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "Camera name");
    EXPECT_EQ(items[0].value, "Caf\xC3\xA9 door");

    // A group file's first line, and a file that is nothing but the mark.
    text.parse("\xEF\xBB\xBF"
               "f:\nn:Front\n");
    // A group file is read with capacity 262 and key letters "finxt"; its first piece "f:\n" must
    // still classify as keyed after the mark.
    EXPECT_EQ(config::classifyLine(text.pieces(262).at(0), "finxt").kind, config::LineKind::Keyed);
    text.parse("\xEF\xBB\xBF");
    // A file holding only the mark yields no pieces at all, not one empty line.
    EXPECT_TRUE(text.pieces(260).empty());

    // Only a leading mark is skipped; the character elsewhere stays text.
    text.parse("v:a\n\xEF\xBB\xBFv:b\n");
    // Past the start of the file the same bytes stay in the piece unchanged.
    EXPECT_EQ(text.pieces(260).at(1), "\xEF\xBB\xBFv:b\n");
}

TEST(ItemForm, PairsContinuationsAndOddLines)
{
    config::SettingsText text;
    // The lines exercise each rule in turn. The comment is ignored and " Gate " is trimmed.
    // "i:Special" stays open, so the second name is dropped and BUFFER pairs with Special. The
    // next value has no name and becomes a continuation. The space-indented line is ignored, the
    // tab-indented "i=Port" pairs with "V=80", and "End" stops reading before the last two lines.
    text.parse("# hand-written comment\n"
               "i:Camera name\n"
               "v: Gate \n"
               "i:Special\n"
               "i:ignored second name\n"
               "v:BUFFER=2000\n"
               "v:VIEWSZ=640x480\n"
               "  i:indented with spaces is ignored\n"
               "\ti=Port\n"
               "V=80\n"
               "End\n"
               "i:after the end\n"
               "v:x\n");
    config::ItemFormCounts counts;
    // true keeps continuations. The counts give named 3, since the dropped second name is not
    // counted, continuations 1 and values 4.
    const auto items = config::readItems(text, true, &counts);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].name, "Camera name");
    EXPECT_EQ(items[0].value, "Gate");
    EXPECT_EQ(items[1].name, "Special");
    EXPECT_EQ(items[1].value, "BUFFER=2000");
    EXPECT_EQ(items[2].name, "");
    EXPECT_EQ(items[2].value, "VIEWSZ=640x480");
    EXPECT_EQ(items[3].name, "Port");
    EXPECT_EQ(items[3].value, "80");
    EXPECT_EQ(counts.named, 3u);
    EXPECT_EQ(counts.continuations, 1u);
    EXPECT_EQ(counts.values, 4u);

    // Preferences drop continuations and any value with no item open.
    const auto prefs = config::readItems(text, false, &counts);
    ASSERT_EQ(prefs.size(), 3u);
    EXPECT_EQ(prefs[2].name, "Port");

    // An item without its value is counted, so the reader can reject the file.
    text.parse("v:orphan\ni:A\nv:1\ni:B\n");
    const auto unpaired = config::readItems(text, true, &counts);
    EXPECT_EQ(unpaired.size(), 1u);
    EXPECT_EQ(counts.named, 2u);
    EXPECT_EQ(counts.values, 1u);
}

TEST(ItemForm, WrittenFileReadsBackTheSameItems)
{
    // Items with an empty name are written as bare "v:" lines, which read back as continuations;
    // {"", ""} becomes "v:".
    const std::vector<config::Item> items = {
        {"Camera name", "Gate"}, {"Special", "BUFFER=2000"}, {"", "VIEWSZ=640x480"}, {"", ""}, {"Port", "80"}};
    const std::string text = config::formatItems(items);
    EXPECT_EQ(text, "i:Camera name\nv:Gate\ni:Special\nv:BUFFER=2000\nv:VIEWSZ=640x480\nv:\ni:Port\nv:80\n");
    config::SettingsText again;
    again.parse(text);
    const auto back = config::readItems(again, true);
    ASSERT_EQ(back.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(back[i].name, items[i].name);
        EXPECT_EQ(back[i].value, items[i].value);
    }
}

TEST(SettingsWriter, WritesWholeFilesAndLeavesTheOldOneOnFailure)
{
    TempDir tmp;
    const std::string path = tmp.file("wc_prefs.txt");
    // 0 means success, and the file is created with mode 0600 so only its owner can read it.
    EXPECT_EQ(config::writeSettingsFile(path, "i:A\nv:1\n"), 0u);
    EXPECT_EQ(readFileOrEmpty(path), "i:A\nv:1\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "settings may hold credentials";

    // Makes a later write fail with ENOSPC; the writer returns that errno and the earlier contents
    // must survive.
    platform::failWritesAfterForTests(3, ENOSPC);
    EXPECT_EQ(config::writeSettingsFile(path, "i:A\nv:2\ni:B\nv:3\n"), static_cast<uint32_t>(ENOSPC));
    // Restores normal writes before the file is read back, the same reset TearDown-style code
    // uses.
    platform::failWritesAfterForTests(SIZE_MAX, 0);
    EXPECT_EQ(readFileOrEmpty(path), "i:A\nv:1\n") << "a half-written save leaves the old file byte-identical";

    // A path that cannot be opened as a file, whether its folder is missing or it is a folder
    // itself, returns 5.
    EXPECT_EQ(config::writeSettingsFile(tmp.file("no/such/folder.txt"), "x"), 5u);
    EXPECT_EQ(config::writeSettingsFile(tmp.path(), "x"), 5u) << "a folder is not a settings file";
}

TEST(SettingsReader, UnreadableInputsGiveTwo)
{
    TempDir tmp;
    config::SettingsText text;
    // read returns 2 both for a missing file and for a folder, and 0 on success; a final line with
    // no newline still yields its item.
    EXPECT_EQ(text.read(tmp.file("missing.txt")), 2u);
    EXPECT_EQ(text.read(tmp.path()), 2u);
    writeFileOrDie(tmp.file("t.txt"), "i:A\nv:1");
    EXPECT_EQ(text.read(tmp.file("t.txt")), 0u);
    EXPECT_EQ(config::readItems(text, true).size(), 1u);
}

} // namespace
