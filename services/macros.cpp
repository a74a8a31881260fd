/*
 * Turns settings-style file text and the macros folder's contents into schedule entries, menu
 * slots and macro commands. macrosFolder builds the folder path; macroPathIn, loadScheduleList and
 * listMacroMenu append names to it and rely on its trailing '/'. cutLines feeds both
 * parseScheduleList and macroFileLines, so a long physical line is cut and its rest dropped, never
 * read as a further line. parseScheduleList only collects its complaints as text, and
 * loadScheduleList posts them to the error log after parsing.
 */
#include "macros.h"

#include "camera_requests.h"

#include "config/settings_file.h"
#include "config/templates.h"
#include "platform/ascii.h"
#include "platform/error_log_post.h"
#include "platform/paths.h"
#include "platform/rc.h"
#include "platform/utf.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace services {

namespace {

// Index k pairs with sunPhases[k], so the caller's array must use this dawn, day, dusk, night
// order. On a line holding several keys, the first one in this order wins.
constexpr std::string_view kSunKeys[4] = {"DAWN=", "DAY=", "DUSK=", "NIGHT="};
// Counted in UTF-8 characters. "7:30=a.txt" has 10 and is read; "7=a.txt" has 7 and is a comment.
constexpr size_t kShortestEntry = 9;
// Large enough that SettingsText hands out every physical line whole.
constexpr size_t kWholeLines = config::kMaxSettingsFileBytes + 2;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Leading decimal digits as a number, saturating (a huge hour is still "25 and above").
uint32_t leadingNumber(std::string_view text)
{
    uint32_t n = 0;
    for (char c : text) {
        if (!isDigit(c))
            break;
        // Once n passes 100000 it stops growing, so the result never exceeds 1000009 and cannot
        // overflow. Any such value is still 25 or more as an hour, or more than 59 as minutes.
        n = n > 100000 ? n : n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n;
}

// Case-insensitive search (A-Z).
size_t findNoCase(std::string_view text, std::string_view word)
{
    if (word.size() > text.size())
        return std::string_view::npos;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (platform::equalsIgnoringAsciiCase(text.substr(i, word.size()), word))
            return i;
    }
    return std::string_view::npos;
}

// The physical lines of a file, each cut to maxChars characters (never inside a character).
std::vector<std::string> cutLines(const config::SettingsText &text, size_t maxChars)
{
    std::vector<std::string> lines;
    // kWholeLines exceeds any readable file, so each piece is one whole physical line; only its
    // '\n' is removed before the cut.
    for (std::string &piece : text.pieces(kWholeLines)) {
        std::string_view line = piece;
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        lines.emplace_back(platform::utf8Prefix(line, maxChars));
    }
    return lines;
}

bool isCommentStart(char c)
{
    // The unsigned cast keeps UTF-8 lead bytes (128 and up) from counting as control characters,
    // so a line may start with a non-ASCII letter.
    return c == '#' || c == '/' || c == ';' || static_cast<unsigned char>(c) <= 32;
}

} // namespace

uint32_t macrosFolder(const config::TemplateRecord *record, std::string *folder)
{
    // Cleared first, so on every failure the caller is left with an empty folder.
    folder->clear();
    std::string value;
    if (const uint32_t r = readTemplateItem(record, "Macros folder", &value))
        return r;
    std::replace(value.begin(), value.end(), '\\', '/');
    // Only one trailing separator is dropped, so the join does not double it. The '/' added below
    // restores exactly one.
    if (!value.empty() && value.back() == '/')
        value.pop_back();
    std::string joined;
    uint32_t length = 0;
    if (platform::DataPathJoin(&joined, platform::kMaxPath, &length, value.c_str(), "macros") != 0)
        return rc::InvalidParameter;
    // Counted in characters after the join.
    if (platform::utf8Length(joined) < kShortestMacrosFolder)
        return rc::MacroFolderTooShort;
    if (joined.back() != '/')
        joined += '/';
    *folder = std::move(joined);
    return 0;
}

std::string macroPathIn(const std::string &folder, std::string_view fileName)
{
    std::string name(fileName);
    std::replace(name.begin(), name.end(), '\\', '/');
    // Refuse any ".." component: a schedule list or a file name must not reach out of the folder.
    for (size_t from = 0; from <= name.size();) {
        size_t to = name.find('/', from);
        if (to == std::string::npos)
            to = name.size();
        if (name.compare(from, to - from, "..") == 0)
            return {};
        from = to + 1;
    }
    return folder + name;
}

bool macroFileInside(const std::string &folder, const std::string &path)
{
    char realFile[PATH_MAX];
    // A file that does not resolve counts as inside, leaving the failure to the later open. A
    // folder that does not resolve makes every file outside.
    if (!::realpath(path.c_str(), realFile))
        return true;
    char realFolder[PATH_MAX];
    if (!::realpath(folder.c_str(), realFolder))
        return false;
    const std::string_view file(realFile);
    std::string inside(realFolder);
    // The prefix test uses a trailing '/', so "/x/macros2/a.txt" is not taken as inside
    // "/x/macros". The strict size test keeps the folder itself from counting.
    if (inside.empty() || inside.back() != '/')
        inside += '/';
    return file.size() > inside.size() && file.substr(0, inside.size()) == inside;
}

// ---- the schedule list ------------------------------------------------------------------

std::string scheduleFileName(std::string_view text)
{
    text = config::trimBlanks(text);
    if (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    std::string name(config::trimBlanks(text));
    // Macro files are ".txt" files: "pan", "pan.bat" and "pan.txt" all name pan.txt.
    name = name.substr(0, name.find('.')) + ".txt";
    return std::string(platform::utf8Prefix(name, kMaxMacroFileName));
}

void parseScheduleList(const config::SettingsText &text, const std::array<config::TimeOfDay, 4> &sunPhases,
                       std::string_view listPath, std::vector<ScheduleEntry> *entries,
                       std::vector<std::string> *logLines)
{
    // Entries are replaced, while logLines is only appended to.
    entries->clear();
    const std::string path(listPath);
    for (const std::string &raw : cutLines(text, kScheduleLineChars)) {
        // Once 28 entries exist the loop stops, so later lines, bad ones included, are neither
        // read nor logged.
        if (entries->size() >= kMaxScheduleEntries)
            break;
        const std::string_view line = config::trimBlanks(raw);
        // Tested before the length rule, so a bare "end" of three characters still ends the list.
        if (line.size() >= 3 && platform::equalsIgnoringAsciiCase(line.substr(0, 3), "end"))
            break;
        if (platform::utf8Length(line) < kShortestEntry || isCommentStart(line.front()))
            continue;

        bool sun = false;
        // At most one sun entry per line; its time is that preference's value when the list is
        // loaded.
        for (size_t k = 0; k < 4 && !sun; ++k) {
            const size_t at = findNoCase(line, kSunKeys[k]);
            if (at == std::string_view::npos)
                continue;
            sun = true;
            ScheduleEntry entry;
            // The modulo keeps a stored phase in 0-23 hours and 0-59 minutes.
            entry.hour = static_cast<uint8_t>(sunPhases[k].hours % 24);
            entry.minute = static_cast<uint8_t>(sunPhases[k].minutes % 60);
            entry.file = scheduleFileName(line.substr(at + kSunKeys[k].size()));
            entries->push_back(std::move(entry));
        }
        if (sun)
            continue;

        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            // Each log line ends with the list's path and a space.
            logLines->push_back("Bad schedule form (TIME=file.txt) in " + path + " ");
            continue;
        }
        // Hours come from the line's leading digits, so a line that starts with a letter runs at
        // hour 0. The ':' is looked for only before the '='. Example: "7:30=pan.txt" gives hours 7
        // and minutes 30; "07=pan.txt" gives 7:00.
        uint32_t hours = leadingNumber(line);
        const size_t colon = line.substr(0, equals).find(':');
        const uint32_t minutes = colon == std::string_view::npos ? 0 : leadingNumber(line.substr(colon + 1));
        if (hours == 24)
            hours = 0;
        // Hours of 25 or more are dropped without a log line.
        if (hours >= 25)
            continue;
        if (minutes > 59) {
            char text[48];
            // The cap at 99999 keeps the printed minutes to five digits, so the text fits in 48
            // bytes.
            std::snprintf(text, sizeof text, "Bad schedule time %2.2u:%2.2u in ", hours, std::min(minutes, 99999u));
            logLines->push_back(text + path + " ");
            continue;
        }
        ScheduleEntry entry;
        entry.hour = static_cast<uint8_t>(hours);
        entry.minute = static_cast<uint8_t>(minutes);
        entry.file = scheduleFileName(line.substr(equals + 1));
        entries->push_back(std::move(entry));
    }
}

uint32_t loadScheduleList(const config::TemplateRecord *record, const std::array<config::TimeOfDay, 4> &sunPhases,
                          uint32_t camWin, std::vector<ScheduleEntry> *entries)
{
    entries->clear();
    std::string folder;
    if (const uint32_t r = macrosFolder(record, &folder))
        return r == rc::MacroFolderTooShort ? rc::InvalidParameter : r;
    const std::string path = folder + kScheduleListName;
    config::SettingsText text;
    // A read failure, such as a missing list, is returned as it is, with entries already cleared.
    if (const uint32_t r = text.read(path))
        return r;
    std::vector<std::string> logLines;
    parseScheduleList(text, sunPhases, path, entries, &logLines);
    for (const std::string &line : logLines)
        platform::PostErrorLogText(camWin, line);
    return 0;
}

// ---- the "Exec. macro" menu ---------------------------------------------------------------

MacroMenu listMacroMenu(const std::string &folder)
{
    MacroMenu menu;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return menu;
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(dir))
        names.emplace_back(e->d_name);
    ::closedir(dir);
    // Byte-order sorting decides which of several files for one number wins its slot.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string_view view = name;
        // At least 5 bytes requires a character before ".txt"; this also drops "." and "..".
        if (platform::utf8Length(view) > kMaxMacroFileName || view.size() < 5 ||
            !platform::equalsIgnoringAsciiCase(view.substr(view.size() - 4), ".txt"))
            continue;
        // "3pan.txt" gives slot 3 and "03.txt" also gives 3. "0a.txt" and "10a.txt" fall outside
        // 1-9 and are skipped.
        const uint32_t number = leadingNumber(view);
        if (number < 1 || number > kMacroSlots || !menu.files[number - 1].empty())
            continue;
        struct stat st {};
        // The slot is filled only after these checks pass, so a name that fails here leaves its
        // slot open to a later name. stat follows links, so a link to a folder is skipped as well.
        if (::stat((folder + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !macroFileInside(folder, folder + name))
            continue;
        menu.files[number - 1] = name;
        menu.mask |= 1u << (number - 1);
    }
    return menu;
}

std::vector<MacroMenuItem> macroMenuItems(const MacroMenu &menu, bool fileDialogsAllowed)
{
    std::vector<MacroMenuItem> items;
    // With no filled slot, the nine numbered items are replaced by this one greyed item.
    if (menu.mask == 0) {
        items.push_back({"no macros found", true, 0});
    } else {
        for (uint32_t slot = 1; slot <= kMacroSlots; ++slot) {
            const std::string &file = menu.files[slot - 1];
            if (file.empty()) {
                items.push_back({std::to_string(slot), true, slot});
                continue;
            }
            std::string text = file;
            // Removes the first ".txt" in any case: "3Pan.TXT" shows as "3Pan".
            if (const size_t at = findNoCase(text, ".txt"); at != std::string::npos)
                text.erase(at, 4);
            items.push_back({text, false, slot});
        }
    }
    // "&Load..." is always the last item, whether or not any slot is filled.
    items.push_back({"&Load...", !fileDialogsAllowed, kLoadSlot});
    return items;
}

// ---- macro files --------------------------------------------------------------------------

MacroCommand parseMacroLine(std::string_view line)
{
    MacroCommand command;
    // Tested first, so any line starting with "end", such as "endpoint", ends the macro.
    if (line.size() >= 3 && platform::equalsIgnoringAsciiCase(line.substr(0, 3), "end")) {
        command.kind = MacroCommand::Kind::End;
        return command;
    }
    // The length of at least 5 leaves a bare "GET " Ignored; "POST " needs 6 for the same reason.
    if (line.size() >= 5 && platform::startsWithIgnoringAsciiCase(line, "GET ")) {
        command.kind = MacroCommand::Kind::Get;
        command.path = std::string(config::trimBlanks(line.substr(4)));
        return command;
    }
    if (line.size() >= 6 && platform::startsWithIgnoringAsciiCase(line, "POST ")) {
        command.kind = MacroCommand::Kind::Post;
        const std::string_view rest = config::trimBlanks(line.substr(5));
        // The search starts at 1, so the first character of the trimmed rest always belongs to the
        // path. Example: "POST /cmd?x=1" gives path "/cmd" and body "x=1", with the '?' dropped.
        const size_t separator = rest.find_first_of(" ?", 1);
        if (separator == std::string_view::npos) {
            command.path = std::string(rest);
        } else {
            command.path = std::string(rest.substr(0, separator));
            command.body = std::string(config::trimBlanks(rest.substr(separator + 1)));
        }
        return command;
    }
    return command;
}

std::vector<std::string> macroFileLines(const config::SettingsText &text)
{
    // Blank lines stay in the result as empty strings after trimming, so the count of lines
    // matches the file's physical lines.
    std::vector<std::string> lines = cutLines(text, kMacroLineChars);
    for (std::string &line : lines)
        line = std::string(config::trimBlanks(line));
    return lines;
}

} // namespace services
