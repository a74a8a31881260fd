/*
 * Checks the prompt helpers. flattenForLog squeezes line breaks and tabs out of log text.
 * HeadlessPrompt has no user to ask, so it returns the given default answer, writes the question
 * to a stream and posts a log message to the main queue. The second test makes an event loop the
 * main queue before asking, so the posted messages wait there until a handler is set and pump
 * runs.
 */
#include "platform/prompt.h"

#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(Prompt, FlattenForLogTurnsBreaksAndTabsIntoSingleBlanks)
{
    // A run of CR, LF and tab becomes one blank, or nothing when a blank already comes before it
    // or the run is at either end. Spaces already in the text are kept, as the two after "was"
    // show.
    EXPECT_EQ(platform::flattenForLog("Reg [9001]\r\nThere was  \r\n\r\nstart:\tX\r\n"),
              "Reg [9001] There was  start: X");
    EXPECT_EQ(platform::flattenForLog("\r\n\tlead"), "lead");
    EXPECT_EQ(platform::flattenForLog(""), "");
}

TEST(Prompt, HeadlessAnswersTheDefaultAndWritesStreamAndLog)
{
    platform::EventLoop loop;
    platform::setMainQueue(&loop);
    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    {
        platform::HeadlessPrompt prompt(stream);
        EXPECT_EQ(prompt.ask("Wardhouse2_RAVO", "Stop camera?\r\n\r\nYes", platform::Buttons::YesNo,
                             platform::Icon::Question, platform::Answer::No),
                  platform::Answer::No);
        // A long text is cut for the log on a character boundary.
        std::string longText(600, 'x');
        // These two bytes form one two-byte UTF-8 character near the log line's size limit. A cut
        // there must drop both bytes rather than leave the 0xC3 lead byte alone.
        longText[487] = '\xC3';
        longText[488] = '\xA9';
        prompt.ask("Wardhouse2_RAVO", longText, platform::Buttons::Ok, platform::Icon::Information,
                   platform::Answer::Ok);
    }
    std::fclose(stream);
    const std::string shown(buffer, size);
    std::free(buffer);
    // The stream gets the caption, then the text with its CR bytes removed and its line feeds
    // kept.
    EXPECT_NE(shown.find("Wardhouse2_RAVO: Stop camera?\n\nYes\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("answered No"), std::string::npos);

    std::vector<std::string> logged;
    loop.setHandler([&](platform::Message &m) {
        if (m.id == platform::msg::kErrorLog)
            logged.emplace_back(m.block.get());
    });
    // Log messages posted during ask wait in the loop's queue until this pump hands them to the
    // handler.
    loop.pump();
    platform::setMainQueue(nullptr);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "<><>: Wardhouse2_RAVO: Stop camera? Yes [answered No]");
    EXPECT_LE(logged[1].size(), 511u);
    EXPECT_NE(static_cast<unsigned char>(logged[1].back()), 0xC3u) << "never half a character";
}

} // namespace
