/*
 * Tests how command lines are parsed into app::Options and the warnings given for words that are
 * not taken, mostly as tables where each row is a line and what it should yield. parseOptions
 * reads one joined line, and joinCommandLine builds that line from argv without the program name.
 * optionWarnings reads the same line and names what parsing ignored. The tables fix value ranges,
 * defaults kept on bad input, case sensitivity, how a bare -server ends, and that only the first
 * of a repeated option counts. The last tests check that warnings and parsed values agree.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row: the line parsed and the five Options fields it should yield.
struct OptionCase {
    const char *name;
    const char *line;
    uint32_t background;
    uint32_t foreground;
    bool server;
    uint32_t minAlert;
    int32_t pool;
};

class OptionTable : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionTable, ParsesAsTheCommandLineRulesSay)
{
    const OptionCase &c = GetParam();
    const app::Options o = app::parseOptions(c.line);
    EXPECT_EQ(o.colourBackground, c.background);
    EXPECT_EQ(o.colourForeground, c.foreground);
    EXPECT_EQ(o.serverMode, c.server);
    EXPECT_EQ(o.minAlertIntervalSec, c.minAlert);
    EXPECT_EQ(o.poolRequest, c.pool);
}

// The two colours kept when no colour value is taken.
constexpr uint32_t kBg = 0x202020, kFg = 0xC0C0C0;
// kPoolNotGiven is what poolRequest holds when no valid -pool= is given.
constexpr int32_t kNoPool = app::kPoolNotGiven;

// Colours read as C numbers, so 0x is hex and a leading 0 is octal (010 is 8); -colorwin=sys sets
// both colours to 0xFFFFFFFF over any value. -server= turns server mode on only with 1 and, when
// given, the bare form is not read; a bare -server counts only before a space, a tab or the end.
// -minbeep must be above 15, and -pool must be -1 to 16.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionTable,
    testing::Values(
        // name, line, background, foreground, server, minAlert, pool
        OptionCase{"nothing_given_keeps_defaults", "", kBg, kFg, false, 15, kNoPool},
        OptionCase{"hex_background", "-colorbg=0x102030", 0x102030, kFg, false, 15, kNoPool},
        OptionCase{"black_is_a_value", "-colorbg=0x000000", 0, kFg, false, 15, kNoPool},
        OptionCase{"too_large_is_ignored", "-colorbg=0x1000000", kBg, kFg, false, 15, kNoPool},
        OptionCase{"no_digits_is_ignored", "-colorbg= -colorfg=zz", kBg, kFg, false, 15, kNoPool},
        OptionCase{"octal_and_decimal_foreground", "-colorfg=010", kBg, 8, false, 15, kNoPool},
        OptionCase{"system_colours_win_over_values", "-colorbg=0x1 -colorwin=sys", 0xFFFFFFFF, 0xFFFFFFFF, false, 15,
                   kNoPool},
        OptionCase{"server_equals_one", "-server=1", kBg, kFg, true, 15, kNoPool},
        OptionCase{"server_equals_two_is_off_and_bare_not_read", "-server=2 -server", kBg, kFg, false, 15, kNoPool},
        OptionCase{"bare_server_then_space", "-server -pool=3", kBg, kFg, true, 15, 3},
        OptionCase{"bare_server_at_end", "x -server", kBg, kFg, true, 15, kNoPool},
        OptionCase{"bare_server_then_tab", "-server\t", kBg, kFg, true, 15, kNoPool},
        OptionCase{"server_glued_to_text_is_not_server", "-serverx", kBg, kFg, false, 15, kNoPool},
        OptionCase{"minbeep_10_ignored", "-minbeep=10", kBg, kFg, false, 15, kNoPool},
        OptionCase{"minbeep_15_ignored", "-minbeep=15", kBg, kFg, false, 15, kNoPool},
        OptionCase{"minbeep_60_taken", "-minbeep=60", kBg, kFg, false, 60, kNoPool},
        OptionCase{"pool_17_ignored", "-pool=17", kBg, kFg, false, 15, kNoPool},
        OptionCase{"pool_minus_2_ignored", "-pool=-2", kBg, kFg, false, 15, kNoPool},
        OptionCase{"pool_minus_1_is_off", "-pool=-1", kBg, kFg, false, 15, -1},
        OptionCase{"pool_0_is_automatic", "-pool=0", kBg, kFg, false, 15, 0},
        OptionCase{"pool_16_taken", "-pool=16", kBg, kFg, false, 15, 16},
        OptionCase{"options_are_case_sensitive", "-COLORBG=0x1 -Server -POOL=2", kBg, kFg, false, 15, kNoPool},
        OptionCase{"noaudio_accepted_without_effect", "-noaudio -noaudio=1", kBg, kFg, false, 15, kNoPool}),
    [](const testing::TestParamInfo<OptionCase> &info) { return std::string(info.param.name); });

TEST(Options, FlagsAndCamWinCount)
{
    // Single- and double-dash flags parse together from one line.
    app::Options o = app::parseOptions("-nda -eevc=1 -maxcw=9 --headless");
    EXPECT_TRUE(o.noDpiAdjust);
    EXPECT_TRUE(o.editValues);
    EXPECT_EQ(o.maxCamWins, 9u);
    EXPECT_TRUE(o.headless);
    EXPECT_FALSE(o.demo);

    o = app::parseOptions("-eevc=0 -maxcw=26");
    EXPECT_FALSE(o.editValues);
    // 26 is above the 1 to 25 range and 0 is below it, so both keep the default.
    EXPECT_EQ(o.maxCamWins, app::kDefaultMaxCamWins) << "more CamWins than camera slots is ignored";
    EXPECT_EQ(app::parseOptions("-maxcw=0").maxCamWins, app::kDefaultMaxCamWins);
}

TEST(Options, JoinsArgumentsWithSpacesSoOptionsAreFoundAnywhere)
{
    // argv[0] is dropped and the remaining words are joined with single spaces.
    const char *argv[] = {"tpwh2", "-server", "-pool=2"};
    const std::string line = app::joinCommandLine(3, argv);
    EXPECT_EQ(line, "-server -pool=2");
    const app::Options o = app::parseOptions(line);
    EXPECT_TRUE(o.serverMode) << "the argument boundary counts as the space after -server";
    EXPECT_EQ(o.poolRequest, 2);
}

TEST(Options, HelpListsEveryOption)
{
    // Checks that the spelling of each option appears in the help text.
    const std::string help = app::optionsHelp();
    for (const char *option : {"-colorbg=", "-colorfg=", "-colorwin=sys", "-maxcw=", "-server",
                               "-server=", "-minbeep=", "-nda", "-eevc=1", "-pool=", "--headless", "--demo", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// What a user mistypes is named, one line per word, and everything else still counts.
struct WarningCase {
    // args are the words after the program name; warnings are the lines expected, in order.
    const char *name;
    std::vector<const char *> args;
    std::vector<std::string> warnings;
};

class WarningTable : public testing::TestWithParam<WarningCase> {};

TEST_P(WarningTable, NamesEachWordThatIsNotTaken)
{
    const WarningCase &c = GetParam();
    // The program name goes first because joinCommandLine drops argv[0], as the join test shows.
    std::vector<const char *> argv{"tpwh2"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(app::optionWarnings(app::joinCommandLine(static_cast<int>(argv.size()), argv.data())), c.warnings);
}

// "-pool=" followed by "4" gives no warning, because the value is read from the next word. A
// repeat warns only on its later copy, and a bare -server warns when -server= is also given. Each
// value that is out of range names its allowed range.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, WarningTable,
    testing::Values(WarningCase{"every_option_well_formed",
                                {"-colorbg=0x102030", "-colorfg=010", "-colorwin=sys", "-maxcw=9", "-server",
                                 "-minbeep=60", "-nda", "-eevc=1", "-pool=-1", "-noaudio", "-noaudio=1", "--headless",
                                 "--demo", "--status", "--help", "--version"},
                                {}},
                    WarningCase{"defaults_spelt_out_are_no_fault", {"-server=0", "-minbeep=15", "-pool=0"}, {}},
                    WarningCase{"misspelt_flag_and_stray_word",
                                {"--hedless", "camera", "--status"},
                                {"unknown option \"--hedless\" ignored", "unknown option \"camera\" ignored"}},
                    WarningCase{"values_without_digits_or_out_of_range",
                                {"-maxcw=abc", "-pool=99", "-minbeep=10", "-colorbg=0x1000000", "-server=2"},
                                {"\"-maxcw=abc\" ignored: the number of camera windows is 1 to 25",
                                 "\"-pool=99\" ignored: display threads are -1 (off), 0 (one per core) or 1 to 16",
                                 "\"-minbeep=10\" ignored: the alert interval is a number of seconds above 15",
                                 "\"-colorbg=0x1000000\" ignored: a colour is 0x000000 to 0xFFFFFF",
                                 "\"-server=2\" ignored: -server= takes 1 (server mode) or 0"}},
                    WarningCase{"value_in_the_next_word_is_read_as_the_search_reads_it", {"-pool=", "4"}, {}},
                    WarningCase{"only_the_first_of_a_repeat_counts",
                                {"-pool=2", "-pool=4"},
                                {"\"-pool=4\" ignored: only the first of a repeated option counts"}},
                    WarningCase{"bare_server_beside_server_value",
                                {"-server=1", "-server"},
                                {"\"-server\" ignored: -server= is given"}},
                    WarningCase{"server_glued_to_text", {"-serverx"}, {"unknown option \"-serverx\" ignored"}},
                    WarningCase{"options_are_case_sensitive",
                                {"-POOL=2", "-eevc=0"},
                                {"unknown option \"-POOL=2\" ignored", "unknown option \"-eevc=0\" ignored"}}),
    [](const testing::TestParamInfo<WarningCase> &info) { return std::string(info.param.name); });

TEST(Options, WarningsAgreeWithWhatIsParsed)
{
    // A flagged value leaves the default in place; the unflagged first one is what counts.
    const std::string line = "-pool=2 -pool=4 -maxcw=abc";
    // The later -pool=4 is flagged and ignored, so 2 holds; the flagged -maxcw=abc leaves the
    // default.
    EXPECT_EQ(app::parseOptions(line).poolRequest, 2);
    EXPECT_EQ(app::parseOptions(line).maxCamWins, app::kDefaultMaxCamWins);
    // Two warnings: one for the repeat and one for the bad -maxcw value.
    EXPECT_EQ(app::optionWarnings(line).size(), 2u);
}

TEST(Options, VersionAndMinBeepHelpSayWhatTheyDo)
{
    EXPECT_TRUE(app::parseOptions("--version").version);
    // rfind(..., 0) can only match at position 0, so this checks that the version text starts with
    // the prefix.
    EXPECT_EQ(app::versionText().rfind("tpwh2 (Wardhouse2) 2.", 0), 0u) << app::versionText();
    const std::string help = app::optionsHelp();
    EXPECT_NE(help.find("--version"), std::string::npos);
    // The help must not describe the minimum as both above 15 and defaulting to 15.
    EXPECT_EQ(help.find("above 15 (default 15)"), std::string::npos) << "the text must not contradict itself";
    EXPECT_NE(help.find("only values above 15 are taken"), std::string::npos) << help;
}

} // namespace
