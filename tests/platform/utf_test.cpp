#include "platform/utf.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace {

struct Utf8Case {
    const char *name;
    std::string utf8;
    std::u16string utf16; // what the UTF-8 decodes to
    size_t chars;
};

class Utf8Decode : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decode, DecodesCountsAndReencodes)
{
    const Utf8Case &c = GetParam();
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(utf8Length(c.utf8), c.chars);
    // What comes out of the decoder is always valid, so it survives a second round unchanged.
    const std::string clean = utf16ToUtf8(c.utf16);
    EXPECT_EQ(utf8ToUtf16(clean), c.utf16);
    EXPECT_EQ(utf8Length(clean), c.chars);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8Decode,
                         testing::Values(
                             // Valid text of every length class.
                             Utf8Case{"Ascii", "Cam 1", u"Cam 1", 5},
                             Utf8Case{"TwoByte",
                                      "K\xC3\xBC"
                                      "che",
                                      u"K\u00FCche", 5},
                             Utf8Case{"ThreeByte",
                                      "\xE2\x82\xAC"
                                      "5",
                                      u"\u20AC5", 2},
                             Utf8Case{"FourByteBecomesSurrogatePair", "\xF0\x9F\x93\xB7", u"\U0001F4F7", 1},
                             Utf8Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", 1},
                             Utf8Case{"EmbeddedZeroKept", std::string("a\0b", 3), std::u16string(u"a\0b", 3), 3},
                             // Invalid input: one U+FFFD per broken piece, and the next good character survives.
                             Utf8Case{"LoneContinuation",
                                      "a\x80"
                                      "b",
                                      u"a\uFFFDb", 3},
                             Utf8Case{"OverlongSlash", "\xC0\xAF", u"\uFFFD\uFFFD", 2},
                             Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", 3},
                             Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", 3},
                             Utf8Case{"PastU10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
                             Utf8Case{"BytesNeverInUtf8", "\xFE\xFF", u"\uFFFD\uFFFD", 2},
                             Utf8Case{"TruncatedAtEnd", "ab\xE2\x82", u"ab\uFFFD", 3},
                             Utf8Case{"TruncatedBeforeAscii",
                                      "\xF0\x9F\x93"
                                      "x",
                                      u"\uFFFDx", 2}),
                         [](const testing::TestParamInfo<Utf8Case> &info) { return std::string(info.param.name); });

TEST(Utf16, SurrogatePairsAndLoneSurrogates)
{
    EXPECT_EQ(utf16ToUtf8(u"\U0001F4F7!"), "\xF0\x9F\x93\xB7!");
    // A high surrogate without its low half, a low one on its own, and a high one at the end.
    const char16_t broken[] = {u'a', 0xD83D, u'b', 0xDCF7, u'c', 0xD83D};
    EXPECT_EQ(utf16ToUtf8(std::u16string_view(broken, 6)), "a\xEF\xBF\xBD"
                                                           "b\xEF\xBF\xBD"
                                                           "c\xEF\xBF\xBD");
    // Two high surrogates in a row: the first is lone, the second pairs with what follows.
    const char16_t twoHigh[] = {0xD83D, 0xD83D, 0xDCF7};
    EXPECT_EQ(utf16ToUtf8(std::u16string_view(twoHigh, 3)), "\xEF\xBF\xBD\xF0\x9F\x93\xB7");
}

TEST(Utf16, LittleEndianBytes)
{
    const std::u16string text = u"A\u20AC\U0001F4F7";
    const std::string bytes = utf16ToLeBytes(text);
    EXPECT_EQ(bytes, std::string("A\0\xAC\x20\x3D\xD8\xF7\xDC", 8));
    EXPECT_EQ(utf16leBytesToString(bytes), text);
    // An odd trailing byte is not half a character to guess at: it is dropped.
    EXPECT_EQ(utf16leBytesToString(bytes + "\x41"), text);
    EXPECT_EQ(utf16leBytesToString(""), u"");
}

TEST(Utf8Prefix, NeverSplitsACharacter)
{
    const std::string text = "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x93\xB7z"; // a ü € 📷 z
    EXPECT_EQ(utf8Prefix(text, 0), "");
    EXPECT_EQ(utf8Prefix(text, 1), "a");
    EXPECT_EQ(utf8Prefix(text, 2), "a\xC3\xBC");
    EXPECT_EQ(utf8Prefix(text, 3), "a\xC3\xBC\xE2\x82\xAC");
    EXPECT_EQ(utf8Prefix(text, 4), "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x93\xB7");
    EXPECT_EQ(utf8Prefix(text, 5), text);
    EXPECT_EQ(utf8Prefix(text, 99), text);
    // A broken sequence counts as one character, so the prefix stops after the whole of it.
    EXPECT_EQ(utf8Prefix("\xE2\x82"
                         "b",
                         1),
              "\xE2\x82");
}

} // namespace
