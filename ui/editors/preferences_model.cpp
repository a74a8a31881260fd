/*
 * Backs the preferences editor. open() copies the program's preferences into a working copy and
 * remembers the run's thread-pool count. The rows come from that copy in preference table order.
 * Each commit is tried on a scratch copy, so a refused value leaves the working copy unchanged.
 * save() writes the file and, only on success, makes the copy the program's preferences and tells
 * the host.
 */
#include "ui/editors/preferences_model.h"

#include "config/settings_file.h"
#include "platform/paths.h"
#include "platform/rc.h"
#include "platform/strings.h"

namespace ui {

PreferencesModel::PreferencesModel(platform::Prompt &prompt, EditorHost &host) : EditorModel(prompt), m_host(host) {}

bool PreferencesModel::open()
{
    if (inUse())
        return false;
    m_working = config::preferences();
    // Kept from the open so the restart note compares against the count this run started with.
    m_runningPool = m_working.threadPoolCount;
    markOpen();
    fillRows();
    return true;
}

std::string PreferencesModel::itemText(uint32_t index) const
{
    std::string text = config::preferenceName(index);
    // With a running count of 4, setting 8 adds the note; setting it back to 4, or to -1, removes
    // it.
    if (index == config::kPrefThreadPool && m_working.threadPoolCount != m_runningPool &&
        m_working.threadPoolCount != -1)
        text += kPoolRestartText;
    return text;
}

void PreferencesModel::fillRows()
{
    m_rows.clear();
    for (uint32_t i = 0; i < config::kPreferenceCount; ++i) {
        EditorRow row;
        row.item = itemText(i);
        row.value = config::preferenceValueText(m_working, i);
        m_rows.push_back(std::move(row));
    }
}

std::string PreferencesModel::snapshotFolder() const
{
    // "default" in any letter case stands for the data folder plus "/snapshots", or an empty start
    // when there is no data folder.
    if (config::equalsIgnoringCase(m_working.snapshotPath, "default")) {
        const std::string data = platform::dataFolder();
        return data.empty() ? std::string() : data + "/snapshots";
    }
    return m_working.snapshotPath;
}

std::string PreferencesModel::folderPickerTitle(int row) const
{
    if (row != static_cast<int>(config::kPrefSnapshotPath))
        return std::string();
    return platform::formatText("PICK THE SNAPSHOT FOLDER\r\n  %s ", snapshotFolder().c_str());
}

std::string PreferencesModel::folderPickerStart(int row) const
{
    return row == static_cast<int>(config::kPrefSnapshotPath) ? snapshotFolder() : std::string();
}

bool PreferencesModel::commitRow(int row, std::string text)
{
    const uint32_t index = static_cast<uint32_t>(row);
    config::Preferences trial = m_working;
    if (!config::applyPreferenceValue(trial, index, text)) {
        tell(platform::formatText("\"%s\" cannot be used for \"%s\"  ", text.c_str(), config::preferenceName(index)));
        return false;
    }
    m_working = trial;
    // The value as it will be written ("1" for the beep reads back as "1 yes (SPK beep)").
    setValue(row, config::preferenceValueText(m_working, index));
    // The thread-pool item is rebuilt after every commit, because its restart note depends on the
    // working count.
    m_rows[static_cast<size_t>(config::kPrefThreadPool)].item = itemText(config::kPrefThreadPool);
    return true;
}

uint32_t PreferencesModel::save()
{
    if (!inUse())
        return rc::InvalidParameter;
    // On failure the program's preferences and the changed flag stay as they were.
    const uint32_t result = config::writePreferences(config::preferencesPath(), m_working);
    if (result != 0) {
        tell(
            platform::formatText("Preference save to file failed (rc= %d, 0x%X)\r\n", static_cast<int>(result), result),
            platform::Icon::Stop);
        return result;
    }
    config::Preferences saved = m_working;
    // Whether the command line chose the pool count is this run's, not the file's.
    saved.poolCountFromCommandLine = config::preferences().poolCountFromCommandLine;
    config::setPreferences(saved);
    m_changed = false;
    m_host.preferencesSaved();
    return 0;
}

std::string PreferencesModel::closeQuestion() const
{
    return "Preferences changed but not yet saved  \r\nDo you want to lose changes made?";
}

} // namespace ui
