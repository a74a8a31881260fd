#include "scripted_prompt.h"

namespace testing_support {

platform::Answer ScriptedPrompt::ask(std::string_view caption, std::string_view text,
                                     platform::Buttons buttons, platform::Icon icon,
                                     platform::Answer defaultAnswer)
{
    platform::Answer given = defaultAnswer;
    if (!m_script.empty()) {
        given = m_script.front();
        m_script.pop_front();
    }
    m_asked.push_back({std::string(caption), std::string(text), buttons, icon, defaultAnswer, given});
    return given;
}

} // namespace testing_support
