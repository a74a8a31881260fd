#include "app/options.h"

#include <gtest/gtest.h>

namespace {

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

constexpr uint32_t kBg = 0x202020, kFg = 0xC0C0C0;
constexpr int32_t kNoPool = app::kPoolNotGiven;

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
        OptionCase{"system_colours_win_over_values", "-colorbg=0x1 -colorwin=sys", 0xFFFFFFFF, 0xFFFFFFFF, false,
                   15, kNoPool},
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
    app::Options o = app::parseOptions("-nda -eevc=1 -maxcw=9 --headless");
    EXPECT_TRUE(o.noDpiAdjust);
    EXPECT_TRUE(o.editValues);
    EXPECT_EQ(o.maxCamWins, 9u);
    EXPECT_TRUE(o.headless);
    EXPECT_FALSE(o.demo);

    o = app::parseOptions("-eevc=0 -maxcw=26");
    EXPECT_FALSE(o.editValues);
    EXPECT_EQ(o.maxCamWins, app::kDefaultMaxCamWins) << "more CamWins than camera slots is ignored";
    EXPECT_EQ(app::parseOptions("-maxcw=0").maxCamWins, app::kDefaultMaxCamWins);
}

TEST(Options, JoinsArgumentsWithSpacesSoOptionsAreFoundAnywhere)
{
    const char *argv[] = {"tpwh2", "-server", "-pool=2"};
    const std::string line = app::joinCommandLine(3, argv);
    EXPECT_EQ(line, "-server -pool=2");
    const app::Options o = app::parseOptions(line);
    EXPECT_TRUE(o.serverMode) << "the argument boundary counts as the space after -server";
    EXPECT_EQ(o.poolRequest, 2);
}

TEST(Options, HelpListsEveryOption)
{
    const std::string help = app::optionsHelp();
    for (const char *option : {"-colorbg=", "-colorfg=", "-colorwin=sys", "-maxcw=", "-server", "-server=",
                               "-minbeep=", "-nda", "-eevc=1", "-pool=", "--headless", "--demo", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

} // namespace
