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

    struct FileAsked {
        platform::FileDialog kind;
        std::string title;
        std::string startFolder;
    };

    void script(platform::Answer answer) { m_script.push_back(answer); }
    // The next file dialogs' outcomes, in order (cancelled once used up).
    void scriptFile(platform::FileChoice choice) { m_files.push_back(std::move(choice)); }
    const std::vector<Asked> &asked() const { return m_asked; }
    const std::vector<FileAsked> &filesAsked() const { return m_filesAsked; }

    platform::Answer ask(std::string_view caption, std::string_view text, platform::Buttons buttons,
                         platform::Icon icon, platform::Answer defaultAnswer) override;
    platform::FileChoice chooseFile(platform::FileDialog kind, std::string_view title,
                                    std::string_view startFolder) override;

private:
    std::deque<platform::Answer> m_script;
    std::vector<Asked> m_asked;
    std::deque<platform::FileChoice> m_files;
    std::vector<FileAsked> m_filesAsked;
};

} // namespace testing_support
