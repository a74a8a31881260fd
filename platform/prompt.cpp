/*
 * Keeps the process's one Prompt pointer, names answers for logs, and implements the headless
 * prompt. The headless prompt echoes the box to its stream with CRLF reduced to LF, logs one
 * flattened and length-capped line, and returns the default answer.
 */
#include "prompt.h"

#include "error_log_post.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<Prompt *> g_prompt{nullptr};
}

void setPrompt(Prompt *prompt)
{
    g_prompt.store(prompt, std::memory_order_release);
}

Prompt *prompt()
{
    return g_prompt.load(std::memory_order_acquire);
}

const char *answerName(Answer answer)
{
    switch (answer) {
    case Answer::Ok:
        return "OK";
    case Answer::Cancel:
        return "Cancel";
    case Answer::Abort:
        return "Abort";
    case Answer::Retry:
        return "Retry";
    case Answer::Ignore:
        return "Ignore";
    case Answer::Yes:
        return "Yes";
    case Answer::No:
        return "No";
    case Answer::TryAgain:
        return "Try Again";
    case Answer::Continue:
        return "Continue";
    // None, and any value not listed, falls through to "none".
    case Answer::None:
        break;
    }
    return "none";
}

std::string flattenForLog(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // A break marks a pending blank only after some output, so leading breaks vanish; "a\r\n\tb"
    // becomes "a b", and "a \nb" stays "a b" because the existing space is reused.
    bool pendingBlank = false;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\t') {
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank && c != ' ' && (out.empty() || out.back() != ' '))
            out.push_back(' ');
        pendingBlank = false;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

Answer HeadlessPrompt::ask(std::string_view caption, std::string_view text, Buttons, Icon, Answer defaultAnswer)
{
    if (m_stream) {
        std::string shown(text);
        // Box texts use "\r\n"; a terminal wants plain line feeds.
        std::string plain;
        plain.reserve(shown.size());
        // Only a '\r' directly before '\n' is dropped; a lone '\r' is kept.
        for (size_t i = 0; i < shown.size(); ++i)
            if (!(shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n'))
                plain.push_back(shown[i]);
        std::fprintf(m_stream, "%.*s: %s\n  (answered %s: no screen)\n", static_cast<int>(caption.size()),
                     caption.data(), plain.c_str(), answerName(defaultAnswer));
        std::fflush(m_stream);
    }
    std::string line =
        "<><>: " + std::string(caption) + ": " + flattenForLog(text) + " [answered " + answerName(defaultAnswer) + "]";
    // The log takes at most 511 bytes a line; cut on a character boundary.
    if (line.size() > kLogMaxText) {
        size_t cut = kLogMaxText;
        // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on the first byte
        // of a character; line[cut] exists because the line is longer than the cut.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line.resize(cut);
    }
    PostErrorLogText(0, line);
    return defaultAnswer;
}

} // namespace platform
