/*
 * Answers the code under test from queued answers and file choices, taking one from the front of
 * its queue per call and recording every call with its arguments; an empty queue yields the
 * default answer or an empty FileChoice.
 */
#include "scripted_prompt.h"

namespace testing_support {

platform::Answer ScriptedPrompt::ask(std::string_view caption, std::string_view text, platform::Buttons buttons,
                                     platform::Icon icon, platform::Answer defaultAnswer)
{
    platform::Answer given = defaultAnswer;
    if (!m_script.empty()) {
        given = m_script.front();
        m_script.pop_front();
    }
    // given holds what was actually returned, so a test can tell whether the script or the default
    // answered.
    m_asked.push_back({std::string(caption), std::string(text), buttons, icon, defaultAnswer, given});
    return given;
}

platform::FileChoice ScriptedPrompt::chooseFile(platform::FileDialog kind, std::string_view title,
                                                std::string_view startFolder)
{
    m_filesAsked.push_back({kind, std::string(title), std::string(startFolder)});
    // The request is recorded before this check, so dialogs answered as cancelled are still
    // listed.
    if (m_files.empty())
        return {};
    platform::FileChoice choice = std::move(m_files.front());
    m_files.pop_front();
    return choice;
}

} // namespace testing_support
