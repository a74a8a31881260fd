// A macro file over arbitrary file bytes, as the process-macro thread reads it: its lines and
// the command each one is. Whatever the bytes, every line keeps its 999 characters and comes
// trimmed, and no command carries a line break or a zero byte into the request it becomes (a
// path or body that could end the request line or add header lines of its own). The seeds in
// corpus/macro_file are replayed by the fuzz_replay_macro_file test.
#include "config/settings_file.h"
#include "platform/utf.h"
#include "services/macros.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr size_t kMaxInput = 64 * 1024;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// No CR, LF or NUL: the text stays inside its request line or body.
bool oneLine(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// lineRead: the line came from the reader, which ends lines at CR, LF and NUL.
void checkCommand(std::string_view line, bool lineRead)
{
    using Kind = services::MacroCommand::Kind;
    const services::MacroCommand command = services::parseMacroLine(line);
    switch (command.kind) {
    case Kind::Ignored:
    case Kind::End:
        check(command.path.empty() && command.body.empty());
        break;
    case Kind::Get:
        check(command.body.empty() && (!lineRead || (!command.path.empty() && oneLine(command.path))));
        check(command.path.empty() || (!blank(command.path.front()) && !blank(command.path.back())));
        break;
    case Kind::Post:
        // A trimmed line of at least 6 characters always leaves a path.
        check(!lineRead || (!command.path.empty() && oneLine(command.path) && oneLine(command.body)));
        // The first ' ' or '?' after the path's first character ended the path.
        check(command.path.find_first_of(" ?", 1) == std::string::npos);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    config::SettingsText text;
    text.parse(bytes);
    for (const std::string &line : services::macroFileLines(text)) {
        check(platform::utf8Length(line) <= services::kMacroLineChars);
        check(line.empty() || (!blank(line.front()) && !blank(line.back())));
        check(oneLine(line));
        checkCommand(line, true);
    }
    // The whole input as one line, as if a reader had handed it over uncut.
    checkCommand(bytes, false);
    return 0;
}
