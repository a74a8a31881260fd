// Every message box and question goes through one Prompt. The core composes the exact text
// (with "\r\n" line breaks and "\t" tabs); the Qt prompt shows it as plain text, the
// headless prompt writes it to stderr and the error log and takes the default answer, and
// tests script the answers (tests/support/scripted_prompt.h).
// Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char *kCaption = "Wardhouse2_RAVO";

// Values as the Windows message-box flags and answers have them.
enum class Buttons : uint32_t {
    Ok = 0,
    OkCancel = 1,
    AbortRetryIgnore = 2,
    YesNoCancel = 3,
    YesNo = 4,
    RetryCancel = 5,
    CancelTryContinue = 6
};
enum class Icon : uint32_t { None = 0, Stop = 0x10, Question = 0x20, Warning = 0x30, Information = 0x40 };
enum class Answer : uint32_t {
    None = 0,
    Ok = 1,
    Cancel = 2,
    Abort = 3,
    Retry = 4,
    Ignore = 5,
    Yes = 6,
    No = 7,
    TryAgain = 10,
    Continue = 11
};

const char *answerName(Answer answer);

enum class FileDialog : uint32_t { Open = 1, Save = 2 };

struct FileChoice {
    enum class Result : uint32_t { Chosen, Cancelled, Failed };
    Result result = Result::Cancelled;
    std::string path; // when Chosen
};

class Prompt {
public:
    virtual ~Prompt() = default;
    // Shows text and waits for the answer. Boxes are topmost and in the foreground.
    virtual Answer ask(std::string_view caption, std::string_view text, Buttons buttons, Icon icon,
                       Answer defaultAnswer) = 0;
    // The system's open or save dialog with a title, starting in startFolder. Without a
    // screen there is nobody to choose: cancelled.
    virtual FileChoice chooseFile(FileDialog kind, std::string_view title, std::string_view startFolder)
    {
        (void)kind;
        (void)title;
        (void)startFolder;
        return {};
    }
};

// Without a screen: writes "caption: text" to the stream (stderr by default) and as one line
// to the error log, and answers defaultAnswer.
class HeadlessPrompt final : public Prompt {
public:
    explicit HeadlessPrompt(std::FILE *stream = stderr) : m_stream(stream) {}
    Answer ask(std::string_view caption, std::string_view text, Buttons buttons, Icon icon,
               Answer defaultAnswer) override;

private:
    std::FILE *m_stream;
};

// The process's prompt (null until start-up sets it). Main thread.
void setPrompt(Prompt *prompt);
Prompt *prompt();

// Flattens box text for a log line: "\r\n", "\n" and "\t" runs become one space; trailing
// blanks are dropped.
std::string flattenForLog(std::string_view text);

} // namespace platform
