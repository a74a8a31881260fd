// The preferences editor: its rows, each preference committed by its own reading rule (a
// refusal keeps the value), the snapshot folder picker, "&Save" to the real preferences file
// and into the program's preferences, the save failure, the single editor and its close
// question.
#include "ui/editors/editor_set.h"
#include "ui/editors/preferences_model.h"

#include "config/settings_file.h"
#include "platform/paths.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace ui;
using platform::Answer;
using platform::FileChoice;
using platform::Icon;
using testing_support::readFileOrEmpty;
using testing_support::ScriptedPrompt;
using testing_support::TempDir;

// Counts preference saves; every other host call does nothing.
class PrefsHost final : public EditorHost {
public:
    void templateSaved(uint32_t, const std::string &, bool) override {}
    bool templateRunning(uint32_t) override { return false; }
    bool groupInUse(uint32_t) override { return false; }
    uint32_t saveGroup(uint32_t) override { return 0; }
    void groupOrderChanged(uint32_t) override {}
    void preferencesSaved() override { ++saved; }
    int saved = 0;
};

class PreferencesEditorTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform::setDataFolder(m_dir.path());
        // Only the ini folder is made, which is where the preferences file is saved.
        std::filesystem::create_directory(m_dir.file("ini"));
        config::setPreferences(config::Preferences());
    }
    void TearDown() override
    {
        m_model.forceClose();
        // A save changes the program-wide preferences, so they are reset after each test.
        config::setPreferences(config::Preferences());
        platform::setDataFolder("");
    }
    void openUnlocked()
    {
        ASSERT_TRUE(m_model.open());
        m_model.toggleChangeAllowed();
    }
    const EditorRow &row(uint32_t index) const { return m_model.rows()[index]; }
    // Fails the test if the row does not give an edit box; returns whether the commit was
    // accepted.
    bool type(uint32_t index, const std::string &text)
    {
        const EditStart start = m_model.beginEdit(static_cast<int>(index));
        EXPECT_EQ(start.kind, EditStart::Kind::EditBox) << index;
        return m_model.commitEdit(text);
    }

    TempDir m_dir;
    ScriptedPrompt m_prompt;
    PrefsHost m_host;
    // Declared after the prompt and host it takes.
    PreferencesModel m_model{m_prompt, m_host};
};

TEST_F(PreferencesEditorTest, OneRowPerPreferenceWithTheStoredText)
{
    config::Preferences prefs;
    prefs.beepKind = 3;
    prefs.utcCorrectionMinutes = -330;
    config::setPreferences(prefs);
    ASSERT_TRUE(m_model.open());
    ASSERT_EQ(m_model.rowCount(), 24);
    EXPECT_EQ(row(0).item, "CamWin docked equal, tiny");
    EXPECT_EQ(row(0).value, "160x120");
    EXPECT_EQ(row(config::kPrefBeepOnEvent).item, "Beep on event (0=no, 1-7)");
    // A choice is shown as its number and its text.
    EXPECT_EQ(row(config::kPrefBeepOnEvent).value, "3 (ERROR beep)");
    // -330 minutes is 5 hours 30 behind UTC, shown as -5:30.
    EXPECT_EQ(row(config::kPrefUtcCorrection).value, "-5:30");
    EXPECT_EQ(row(config::kPrefCredentialStars).value, "yes");
    EXPECT_EQ(row(config::kPrefThreadPool).item, "Thread pool count (0=default, 1-16, off)");
    EXPECT_EQ(m_model.statusText(), "Preferences");
    // Unlike the group editor, no file name is added to the window title.
    EXPECT_EQ(m_model.windowText("PREF-A"), "PREF-A");
}

TEST_F(PreferencesEditorTest, EachValueByItsRule)
{
    openUnlocked();
    struct Row {
        uint32_t index;
        const char *typed;
        const char *shown; // null: refused
        const char *why;
    } rows[] = {
        {config::kPrefUtcCorrection, "-5:30", "-5:30", "half-hour zones behind UTC"},
        {config::kPrefUtcCorrection, "14:00", nullptr, "hours beyond 13"},
        {config::kPrefUtcCorrection, "Default", "default", "no correction"},
        {config::kPrefExpungeAt, "24:00", "00:00", "24:00 is midnight"},
        {config::kPrefExpungeAt, "23:60", nullptr, "minutes beyond 59"},
        {config::kPrefExpungeAt, "6:5", "06:05", "written %2.2u:%2.2u"},
        {config::kPrefExpungeAt, "off", "00:00", "off never starts the job"},
        {config::kPrefBeepOnEvent, "7", "7 (default beep)", "a choice shown by its text"},
        {config::kPrefCredentialStars, "password only", "password only", "the third choice"},
        {0, "2560x1600", "2560x1600", "the largest docked size"},
        {0, "2561x1600", nullptr, "too wide"},
        {config::kPrefPlaybackFps, "29", nullptr, "below 30"},
        {config::kPrefLockAspect, "maybe", nullptr, "neither yes nor no"},
        {config::kPrefModetectAddress, "", "off", "empty turns the server off"},
    };
    for (const Row &r : rows) {
        // A fresh prompt for each entry, so only that entry's refusal is counted.
        m_prompt = ScriptedPrompt();
        const std::string before = row(r.index).value;
        // The commit is accepted exactly when the table gives a shown value.
        EXPECT_EQ(type(r.index, r.typed), r.shown != nullptr) << r.why;
        EXPECT_EQ(row(r.index).value, r.shown ? std::string(r.shown) : before) << r.why;
        if (r.shown) {
            EXPECT_TRUE(m_prompt.asked().empty()) << r.why;
        } else {
            ASSERT_EQ(m_prompt.asked().size(), 1u) << r.why;
            // The refusal quotes the typed text and the preference's name, with an Information
            // icon.
            EXPECT_EQ(m_prompt.asked()[0].text, std::string("\"") + r.typed + "\" cannot be used for \"" +
                                                    config::preferenceName(r.index) + "\"  ");
            EXPECT_EQ(m_prompt.asked()[0].icon, Icon::Information);
        }
    }
    // Every accepted value stayed in the editor's working copy.
    EXPECT_EQ(config::preferences(), config::Preferences()) << "nothing reaches the program before \"&Save\"";
}

TEST_F(PreferencesEditorTest, ThreadPoolChangesOtherThanOffWaitForARestart)
{
    openUnlocked();
    const std::string name = "Thread pool count (0=default, 1-16, off)";
    // 4 is neither off nor the running count, so the item name gains the restart note.
    type(config::kPrefThreadPool, "4");
    EXPECT_EQ(row(config::kPrefThreadPool).item, name + " (change to other than off requires restart)");
    // -1 drops the note again, as does 0 below.
    type(config::kPrefThreadPool, "-1");
    EXPECT_EQ(row(config::kPrefThreadPool).item, name);
    type(config::kPrefThreadPool, "0");
    EXPECT_EQ(row(config::kPrefThreadPool).item, name) << "back to the running count";
}

TEST_F(PreferencesEditorTest, SaveWritesTheFileAndTheProgramsPreferences)
{
    openUnlocked();
    EXPECT_FALSE(m_model.changed());
    type(config::kPrefCredentialStars, "password only");
    type(config::kPrefUtcCorrection, "-5:30");
    EXPECT_TRUE(m_model.changed());
    // The save writes the file, updates the program's preferences and tells the host once.
    ASSERT_EQ(m_model.save(), 0u);
    EXPECT_FALSE(m_model.changed());
    EXPECT_EQ(m_host.saved, 1);

    const std::string file = readFileOrEmpty(m_dir.file("ini/wc_prefs.txt"));
    EXPECT_NE(file.find("i:Show credentials as stars\nv:password only\n"), std::string::npos);
    config::Preferences back;
    ASSERT_EQ(config::readPreferences(config::preferencesPath(), back), 0u);
    // The third choice, password only, is stored as 2.
    EXPECT_EQ(back.credentialStars, 2u);
    EXPECT_EQ(back.utcCorrectionMinutes, -330);
    EXPECT_EQ(config::preferences(), back) << "the program's preferences are the file's";
}

TEST_F(PreferencesEditorTest, AFailedSaveIsToldAndKeepsTheChanges)
{
    // Without the ini folder the preferences file cannot be written.
    std::filesystem::remove(m_dir.file("ini"));
    openUnlocked();
    type(config::kPrefPlaybackFps, "60");
    // The save fails with a nonzero code and one message with a Stop icon.
    EXPECT_NE(m_model.save(), 0u);
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text, "Preference save to file failed (rc= 5, 0x5)\r\n");
    EXPECT_EQ(m_prompt.asked()[0].icon, Icon::Stop);
    EXPECT_TRUE(m_model.changed());
    // The program's preferences keep the default playback rate and the host is not told.
    EXPECT_EQ(config::preferences().maxPlaybackFps, 120u);
    EXPECT_EQ(m_host.saved, 0);
}

TEST_F(PreferencesEditorTest, SnapshotFolderFromThePicker)
{
    openUnlocked();
    std::string asked;
    m_model.setFolderChooser([&](std::string_view title, std::string_view) {
        asked = title;
        return FileChoice{FileChoice::Result::Chosen, m_dir.path()};
    });
    EXPECT_EQ(m_model.beginEdit(config::kPrefSnapshotPath).kind, EditStart::Kind::Picked);
    // The title names the current snapshot folder, the default one under the data folder.
    EXPECT_EQ(asked, "PICK THE SNAPSHOT FOLDER\r\n  " + m_dir.file("snapshots") + " ");
    EXPECT_EQ(row(config::kPrefSnapshotPath).value, m_dir.path());
    // The picked folder is in the working copy before any save.
    EXPECT_EQ(m_model.working().snapshotPath, m_dir.path());
}

TEST_F(PreferencesEditorTest, OneEditorAndItsCloseQuestion)
{
    EditorSet set(m_prompt, m_host);
    ASSERT_TRUE(set.OpenPreferencesEditor());
    // A second open is refused while the first editor is open.
    EXPECT_FALSE(set.OpenPreferencesEditor());
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text, "You are already editing WC preferences");

    PreferencesModel &prefs = set.preferences();
    prefs.toggleChangeAllowed();
    ASSERT_EQ(prefs.beginEdit(config::kPrefListFont).kind, EditStart::Kind::EditBox);
    prefs.commitEdit("150");
    // Answering No keeps the editor open with its unsaved value.
    m_prompt.script(Answer::No);
    EXPECT_FALSE(prefs.requestClose());
    EXPECT_EQ(m_prompt.asked().back().text,
              "Preferences changed but not yet saved  \r\nDo you want to lose changes made?");
    EXPECT_TRUE(prefs.inUse());
    EXPECT_EQ(prefs.rows()[config::kPrefListFont].value, "150");
    // Answering Yes closes the editor and drops the change, so the program keeps 100 and the
    // editor can be opened again.
    m_prompt.script(Answer::Yes);
    EXPECT_TRUE(prefs.requestClose());
    EXPECT_EQ(config::preferences().listFontPercent, 100u) << "the changes are dropped";
    EXPECT_TRUE(set.OpenPreferencesEditor());
}

} // namespace
