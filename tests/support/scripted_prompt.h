// A Prompt for tests: records every question and plays scripted answers in order
// (the default answer once the script is used up).
#pragma once

#include "platform/prompt.h"

#include <deque>
#include <string>
#include <vector>

namespace testing_support {

class ScriptedPrompt final : public platform::Prompt {
public:
    struct Asked {
        std::string caption;
        std::string text;
        platform::Buttons buttons;
        platform::Icon icon;
        platform::Answer defaultAnswer;
        platform::Answer given;
    };

    void script(platform::Answer answer) { m_script.push_back(answer); }
    const std::vector<Asked> &asked() const { return m_asked; }

    platform::Answer ask(std::string_view caption, std::string_view text, platform::Buttons buttons,
                         platform::Icon icon, platform::Answer defaultAnswer) override;

private:
    std::deque<platform::Answer> m_script;
    std::vector<Asked> m_asked;
};

} // namespace testing_support
