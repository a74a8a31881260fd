/*
 * Tests FindText, one template for char and char16_t text, which returns the index of the first
 * match of a pattern or kTextNotFound. Only the ASCII letters A to Z fold case. A match must end
 * within the limit, before any terminator and before any blank line. The mode decides where a
 * match may start. Mode 0 allows only the text start or just after CR or LF, mode 2 never the
 * start nor right after a break, and mode 1 anywhere. Mode 11 covers the first header line and its
 * continuation lines, and mode 10 the first line but not its very start.
 */
#include "platform/text_search.h"
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace {

constexpr size_t kNo = kTextNotFound;
// Used as the limit, kAll leaves the terminator alone to end the text.
constexpr size_t kAll = static_cast<size_t>(-1);

// One table row gives a text, a mode number, a pattern, a limit and the expected index, or kNo.
struct SearchCase {
    const char *name;
    std::string text;
    uint32_t mode;
    std::string pattern;
    size_t limit;
    size_t expected;
};

class FindTextTable : public testing::TestWithParam<SearchCase> {};

// Both widths come from one template; run every row through both so they cannot drift apart.
TEST_P(FindTextTable, NarrowAndWide)
{
    const SearchCase &c = GetParam();
    EXPECT_EQ(FindText(c.text.c_str(), c.mode, c.pattern.c_str(), c.limit), c.expected) << "char";
    const std::u16string text = utf8ToUtf16(c.text);
    const std::u16string pattern = utf8ToUtf16(c.pattern);
    // Both widths give the same index because every row that finds a match has only ASCII before
    // it, where one byte is one UTF-16 unit.
    EXPECT_EQ(FindText(text.c_str(), c.mode, pattern.c_str(), c.limit), c.expected) << "char16_t";
}

// In HeaderContinuationSpaceCrLf, CR, LF and the space take indices 15 to 17, so Buffer is at 18,
// or 17 with LF alone. LimitExactlyCoversMatch finds buffer= at 2, ending at 9, so 9 fits and 8
// does not. In "A: 1\r\n\r\n", "1\r\n" ends at 5 and is found, while "\r\n\r" would take in the
// blank line's CR and is not.
INSTANTIATE_TEST_SUITE_P(
    Modes, FindTextTable,
    testing::Values(SearchCase{"AnywhereFindsMidLine", "Content-Type: image/jpeg", 1, "image", kAll, 14},
                    SearchCase{"CaseFoldsAsciiLetters", "content-LENGTH: 5", 1, "Content-Length:", kAll, 0},
                    SearchCase{"FirstOfSeveralMatches", "abcABCabc", 1, "CAB", kAll, 2},
                    SearchCase{"Missing", "Content-Type: image/jpeg", 1, "png", kAll, kNo},
                    // A match at the very start counts in modes 0, 1 and 11 only.
                    SearchCase{"StartCountsInMode0", "BUFFER=1", 0, "buffer=", kAll, 0},
                    SearchCase{"StartCountsInMode1", "BUFFER=1", 1, "buffer=", kAll, 0},
                    SearchCase{"StartCountsInMode11", "BUFFER=1", 11, "buffer=", kAll, 0},
                    SearchCase{"StartDoesNotCountInMode2", "BUFFER=1", 2, "buffer=", kAll, kNo},
                    SearchCase{"StartDoesNotCountInMode10", "BUFFER=1", 10, "buffer=", kAll, kNo},
                    // Mode 0 takes line starts only, after either break character.
                    SearchCase{"Mode0AfterLf", "x: 1\nBoundary=a", 0, "boundary=", kAll, 5},
                    SearchCase{"Mode0AfterCr", "x: 1\rBoundary=a", 0, "boundary=", kAll, 5},
                    SearchCase{"Mode0SkipsMidLine", "xboundary=a\nboundary=b", 0, "boundary=", kAll, 12},
                    SearchCase{"Mode0NothingAtLineStart", "x: boundary=a", 0, "boundary=", kAll, kNo},
                    // Mode 2 is the reverse: never right after a break.
                    SearchCase{"Mode2SkipsLineStart", "boundary=a\nxboundary=b", 2, "boundary=", kAll, 12},
                    SearchCase{"Mode2NotAfterCr", "x\rboundary=a", 2, "boundary=", kAll, kNo},
                    // Header mode: one header line and its continuation lines, nothing after.
                    SearchCase{"HeaderSameLine", "Content-Type: x; buffer=9\r\nNext: 1", 11, "BUFFER=", kAll, 17},
                    SearchCase{"HeaderNextLineCrLf", "Content-Type: x\r\nBuffer=9\r\n", 11, "BUFFER=", kAll, kNo},
                    SearchCase{"HeaderNextLineLf", "Content-Type: x\nBuffer=9\n", 11, "BUFFER=", kAll, kNo},
                    SearchCase{"HeaderNextLineCr", "Content-Type: x\rBuffer=9\r", 11, "BUFFER=", kAll, kNo},
                    SearchCase{"HeaderContinuationSpaceCrLf", "Content-Type: x\r\n Buffer=9", 11, "BUFFER=", kAll, 18},
                    SearchCase{"HeaderContinuationTabCrLf", "Content-Type: x\r\n\tBuffer=9", 11, "BUFFER=", kAll, 18},
                    SearchCase{"HeaderContinuationSpaceLf", "Content-Type: x\n Buffer=9", 11, "BUFFER=", kAll, 17},
                    SearchCase{"HeaderContinuationTabLf", "Content-Type: x\n\tBuffer=9", 11, "BUFFER=", kAll, 17},
                    SearchCase{"HeaderSecondContinuation", "A: x\r\n y\r\n\tBuffer=9\r\nB: 1", 11, "buffer=", kAll, 11},
                    SearchCase{"HeaderStopsAfterContinuation", "A: x\r\n y\r\nBuffer=9", 11, "buffer=", kAll, kNo},
                    SearchCase{"Mode10SameStop", "A: x;Buffer=1\r\nB: y;Buffer=2", 10, "buffer=", kAll, 5},
                    SearchCase{"Mode10StopsAtNextLine", "A: x\r\nB: y;Buffer=2", 10, "buffer=", kAll, kNo},
                    SearchCase{"Mode1IgnoresHeaderLines", "A: x\r\nBuffer=9", 1, "buffer=", kAll, 6},
                    // Nothing past a blank line, in either form.
                    SearchCase{"BlankLineCrLf", "A: 1\r\nB: 2\r\n\r\nbuffer=9", 1, "buffer=", kAll, kNo},
                    SearchCase{"BlankLineLf", "A: 1\nB: 2\n\nbuffer=9", 1, "buffer=", kAll, kNo},
                    SearchCase{"BlankLineStopsMode0", "A: 1\r\n\r\nbuffer=9", 0, "buffer=", kAll, kNo},
                    SearchCase{"BeforeBlankLineFound", "A: 1\r\nbuffer=9\r\n\r\nbody", 0, "buffer=", kAll, 6},
                    SearchCase{"SingleBreaksAreNotBlank", "A: 1\r\nB: 2\r\nbuffer=9", 1, "buffer=", kAll, 12},
                    SearchCase{"LastLineBreakBeforeBlankIsSearchable", "A: 1\r\n\r\n", 1, "1\r\n", kAll, 3},
                    SearchCase{"MatchNeverSpansBlankLine", "A: 1\r\n\r\n", 1, "\r\n\r", kAll, kNo},
                    // The limit: a match must end within it; 0 finds nothing.
                    SearchCase{"LimitZero", "buffer=9", 1, "buffer=", 0, kNo},
                    SearchCase{"LimitExactlyCoversMatch", "x buffer=9", 1, "buffer=", 9, 2},
                    SearchCase{"LimitCutsMatch", "x buffer=9", 1, "buffer=", 8, kNo},
                    SearchCase{"LimitBeforeMatch", "x buffer=9", 1, "buffer=", 2, kNo},
                    SearchCase{"PatternLongerThanText", "buf", 1, "buffer=", kAll, kNo},
                    // Only A-Z fold: other letters must match exactly.
                    SearchCase{"NonAsciiNotFolded",
                               "Stra\xC3\x9F"
                               "e \xC3\x84RGER",
                               1, "\xC3\xA4rger", kAll, kNo},
                    SearchCase{"PunctuationNotFolded", "a[b", 1, "A{B", kAll, kNo},
                    SearchCase{"UnknownMode", "buffer=9", 3, "buffer=", kAll, kNo},
                    SearchCase{"EmptyPattern", "buffer=9", 1, "", kAll, kNo}),
    [](const testing::TestParamInfo<SearchCase> &info) { return std::string(info.param.name); });

TEST(FindText, NullArgumentsFindNothing)
{
    // A null text or a null pattern gives kNo at either width, with nothing dereferenced.
    EXPECT_EQ(FindText(static_cast<const char *>(nullptr), 1, "a", kAll), kNo);
    EXPECT_EQ(FindText("a", 1, static_cast<const char *>(nullptr), kAll), kNo);
    EXPECT_EQ(FindText(static_cast<const char16_t *>(nullptr), 1, u"a", kAll), kNo);
    EXPECT_EQ(FindText(u"a", 1, static_cast<const char16_t *>(nullptr), kAll), kNo);
}

TEST(FindText, NonAsciiMatchesOnlyExactlyAndPositionsAreUnitsOfTheWidth)
{
    // Narrow positions are bytes, wide ones UTF-16 units: the same text gives both.
    const char *narrow = "\xC3\x84rger: Buffer=1";
    // The two-byte Ä moves Buffer to byte 8 in narrow text, but to unit 7 in wide text.
    EXPECT_EQ(FindText(narrow, 1, "BUFFER=", kAll), 8u);
    EXPECT_EQ(FindText(u"\u00C4rger: Buffer=1", 1, u"BUFFER=", kAll), 7u);
    EXPECT_EQ(FindText(narrow, 1, "\xC3\x84RGER", kAll), 0u);
    EXPECT_EQ(FindText(u"\u00C4rger", 1, u"\u00C4RGER", kAll), 0u);
    // Lower-case ä does not match upper Ä, since folding covers A to Z only.
    EXPECT_EQ(FindText(u"\u00E4rger", 1, u"\u00C4RGER", kAll), kNo);
}

TEST(FindText, NeverReadsPastTheLimitOrTheTerminator)
{
    // A buffer without a terminator: the limit alone must keep the search inside it. The
    // sanitizer build turns any read past the end into a failure.
    const char raw[] = {'x', 'b', 'u', 'f', '\r', '\n', '\r'};
    // An exact-size heap copy puts the block's end right after the seven bytes, so any read past
    // them lands outside it.
    auto *heap = new char[sizeof raw];
    std::copy(raw, raw + sizeof raw, heap);
    EXPECT_EQ(FindText(heap, 1, "buf", sizeof raw), 1u);
    EXPECT_EQ(FindText(heap, 11, "zz", sizeof raw), kNo);
    // This match ends on the buffer's last byte, so a limit check off by one would read past it.
    EXPECT_EQ(FindText(heap, 1, "\r\n\r", sizeof raw), 4u);
    delete[] heap;
    // A terminator before the limit ends the text.
    const char withZero[] = {'a', '\0', 'b', 'u', 'f', '\0'};
    // The zero at index 1 ends the text before buf, even though the limit reaches past it.
    EXPECT_EQ(FindText(withZero, 1, "buf", sizeof withZero), kNo);
}

} // namespace
