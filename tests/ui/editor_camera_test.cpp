// The editors' shared mechanics (value-change lock, ESC, ENTER, TAB wrap, the close question),
// their menus, taking a free editor, and the camera configuration editor: rows from a real
// template, the credential stars, the camera-name rule, save and save-as on real files.
#include "ui/editors/camera_config_model.h"
#include "ui/editors/editor_menus.h"
#include "ui/editors/editor_set.h"

#include "config/credentials.h"
#include "config/settings_file.h"
#include "platform/paths.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

namespace {

using namespace ui;
using config::FlowOutcome;
using config::TemplateSlots;
using platform::Answer;
using platform::FileChoice;
using platform::Icon;
using testing_support::ScriptedPrompt;
using testing_support::TempDir;

// This must match the refusal prompt exactly.
constexpr const char *kLockText = "Value change is not enabled  \r\nEnable from the Edit menu";

// Records each templateSaved call and answers templateRunning from the running flag. The other
// callbacks do nothing or return 0 or false.
class FakeHost final : public EditorHost {
public:
    void templateSaved(uint32_t slot, const std::string &fileName, bool savedAs) override
    {
        saved.push_back({slot, fileName, savedAs});
    }
    bool templateRunning(uint32_t) override { return running; }
    bool groupInUse(uint32_t) override { return false; }
    uint32_t saveGroup(uint32_t) override { return 0; }
    void groupOrderChanged(uint32_t) override {}
    void preferencesSaved() override {}

    struct Saved {
        uint32_t slot;
        std::string fileName;
        bool savedAs;
    };
    std::vector<Saved> saved;
    bool running = false;
};

class CameraEditorTest : public testing::Test {
protected:
    // The templates folder must exist before saveTemplate writes to it. Preferences are reset to
    // defaults, and the loaded slot's index goes to m_slot.
    void SetUp() override
    {
        platform::setDataFolder(m_dir.path());
        ASSERT_EQ(mkdir(m_dir.file("templates").c_str(), 0700), 0);
        config::setPreferences(config::Preferences());
        // Written by the program itself, so that the password is stored scrambled.
        config::TemplateRecord t;
        // The last item has an empty name, which makes it a continuation of the item before.
        t.items = {{"Camera name", "Gate"}, {"Camera IP addr", "127.0.0.1"}, {"Port", "80"},
                   {"User name", "admin"},  {"Password", "secret"},          {"Special", "BUFFER=2000"},
                   {"", "VIEWSZ=640x480"}};
        ASSERT_EQ(config::saveTemplate("gate.txt", t), 0u);
        ASSERT_EQ(TemplateSlots::instance().load("gate.txt", 0, false, &m_slot), 0u);
    }
    void TearDown() override
    {
        // The editor is closed first so its slot use is given back before releaseAll. Preferences
        // and the data folder are then reset for the next test.
        m_model.forceClose();
        TemplateSlots::instance().releaseAll();
        config::setPreferences(config::Preferences());
        platform::setDataFolder("");
    }

    // Linear search by item name. A missing row records a failure and returns 0, so the test
    // carries on with row 0.
    int rowOf(const std::string &item) const
    {
        for (int i = 0; i < m_model.rowCount(); ++i)
            if (m_model.rows()[static_cast<size_t>(i)].item == item)
                return i;
        ADD_FAILURE() << "no row " << item;
        return 0;
    }
    // Opens the slot's template with changes allowed.
    void openUnlocked()
    {
        ASSERT_TRUE(m_model.openSlot(m_slot, false));
        m_model.toggleChangeAllowed();
    }
    // Starts an edit and commits the text. The ASSERT inside the helper only leaves the helper,
    // not the test.
    void type(const std::string &item, const std::string &text)
    {
        const EditStart start = m_model.beginEdit(rowOf(item));
        ASSERT_EQ(start.kind, EditStart::Kind::EditBox) << item;
        m_model.commitEdit(text);
    }
    config::TemplateRecord readBack(const std::string &name) const
    {
        config::TemplateRecord r;
        EXPECT_EQ(config::readTemplate(name, false, r), 0u);
        return r;
    }
    // The texts of every question asked so far, in the order they were asked.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &a : m_prompt.asked())
            out.push_back(a.text);
        return out;
    }

    TempDir m_dir;
    ScriptedPrompt m_prompt;
    FakeHost m_host;
    uint32_t m_slot = 0;
    // Declared after m_prompt and m_host, so it is constructed after both of the objects it takes
    // references to.
    CameraConfigModel m_model{m_prompt, m_host};
};

// For each editor menu, every item's id lies in its range and the item texts come in this order.
// Entries of other types are skipped.
TEST(EditorMenus, TablesAndTheirRules)
{
    struct Table {
        std::span<const MenuEntry> entries;
        uint16_t low, high;
        std::vector<std::string> items;
    } tables[] = {
        {cameraConfigMenu(), 33296, 33312, {"&Save", "Save &as...", "&Close", "&Enable value change"}},
        {groupSettingsMenu(), 33552, 33568, {"&Save", "&Close", "&Enable settings change"}},
        {preferencesMenu(), 34832, 34848, {"&Save", "&Close", "&Enable value change"}},
    };
    for (const Table &t : tables) {
        std::vector<std::string> items;
        for (const MenuEntry &e : t.entries) {
            if (e.type != EntryType::Item)
                continue;
            items.push_back(e.text);
            EXPECT_GE(e.id, t.low);
            EXPECT_LE(e.id, t.high);
        }
        EXPECT_EQ(items, t.items);
        // The last entry has depth 1 and the entry before it is right-justified.
        EXPECT_TRUE(t.entries.back().depth == 1 && t.entries[t.entries.size() - 2].rightJustified)
            << "\"&Edit\" is the last, right-justified popup";
    }
    // "&Save" follows the changed flag; the enable items are check-marked while allowed.
    EXPECT_EQ(editorItemState(cmd::kCfgSave, {}), (ItemState{false, false}));
    EXPECT_EQ(editorItemState(cmd::kGroupSettingsSave, {.changed = true}), (ItemState{true, false}));
    EXPECT_EQ(editorItemState(cmd::kPrefEnableChange, {.changeAllowed = true}), (ItemState{true, true}));
    EXPECT_EQ(editorItemState(cmd::kGroupSettingsEnableChange, {}), (ItemState{true, false}));
    // Save-as is disabled when file dialogs are off.
    EXPECT_EQ(editorItemState(cmd::kCfgSaveAs, {.fileDialogs = false}), (ItemState{false, false}));
    EXPECT_EQ(editorItemState(cmd::kCfgClose, {}), (ItemState{true, false}));
}

// Each star setting changes only the shown values. storedValue always returns the real password,
// and row 4 is Password in file order.
TEST_F(CameraEditorTest, RowsFollowTheTemplateWithCredentialsAsStars)
{
    struct Row {
        const char *name;
        uint32_t stars;
        const char *userName;
        const char *password;
    } rows[] = {
        {"both as stars (default)", 1, "*****", "*****"},
        {"password only", 2, "admin", "*****"},
        {"plain", 0, "admin", "secret"},
    };
    for (const Row &r : rows) {
        config::Preferences prefs;
        prefs.credentialStars = r.stars;
        config::setPreferences(prefs);
        ASSERT_TRUE(m_model.openSlot(m_slot, false)) << r.name;
        std::vector<std::string> items, values;
        for (const EditorRow &row : m_model.rows()) {
            items.push_back(row.item);
            values.push_back(row.value);
        }
        EXPECT_EQ(items, (std::vector<std::string>{"Camera name", "Camera IP addr", "Port", "User name", "Password",
                                                   "Special", ""}))
            << "file order, the continuation as a nameless row";
        EXPECT_EQ(values, (std::vector<std::string>{"Gate", "127.0.0.1", "80", r.userName, r.password, "BUFFER=2000",
                                                    "VIEWSZ=640x480"}))
            << r.name;
        EXPECT_EQ(m_model.storedValue(4), "secret");
        // Closed each pass so the next open reads the new preferences.
        m_model.forceClose();
    }
}

TEST_F(CameraEditorTest, LockedUntilEnabledAndEscChangesNothing)
{
    ASSERT_TRUE(m_model.openSlot(m_slot, false));
    // An edit on a locked editor is refused with the lock text, asked once with the information
    // icon.
    EXPECT_EQ(m_model.beginEdit(rowOf("Port")).kind, EditStart::Kind::Refused);
    ASSERT_EQ(texts(), std::vector<std::string>{kLockText});
    EXPECT_EQ(m_prompt.asked()[0].icon, Icon::Information);

    m_model.toggleChangeAllowed();
    const EditStart start = m_model.beginEdit(rowOf("Port"));
    ASSERT_EQ(start.kind, EditStart::Kind::EditBox);
    EXPECT_EQ(start.text, "80");
    EXPECT_EQ(m_model.editingRow(), rowOf("Port"));
    // ESC after typing: the row is forgotten, so the focus change that follows commits nothing.
    m_model.cancelEdit();
    EXPECT_FALSE(m_model.commitEdit("8080"));
    EXPECT_EQ(m_model.rows()[static_cast<size_t>(rowOf("Port"))].value, "80");
    EXPECT_FALSE(m_model.changed());
    EXPECT_EQ(m_prompt.asked().size(), 1u);
}

TEST_F(CameraEditorTest, CommitTrimsAppliesTheNameRuleAndSetsChangedOnlyForADifference)
{
    openUnlocked();
    type("Port", "  80 ");
    EXPECT_FALSE(m_model.changed()) << "the same text after trimming";
    // Both ends are trimmed, and '#', '(' and ')' each become '_', while inner spaces stay: " Gate
    // #2 (east) " becomes "Gate _2 _east_".
    type("Camera name", " Gate #2 (east) ");
    EXPECT_EQ(m_model.rows()[0].value, "Gate _2 _east_");
    EXPECT_TRUE(m_model.changed());
}

TEST_F(CameraEditorTest, StarsKeepTheStoredCredentialUnlessRetyped)
{
    openUnlocked();
    const int password = rowOf("Password");
    // Committing the stars unchanged keeps the stored password and leaves changed false.
    EXPECT_EQ(m_model.beginEdit(password).text, kStarsText);
    m_model.commitEdit(kStarsText);
    EXPECT_FALSE(m_model.changed());
    EXPECT_EQ(m_model.storedValue(password), "secret");

    // New text is stored while the row still shows the stars.
    type("Password", "n3w pass");
    EXPECT_TRUE(m_model.changed()) << "a new credential behind the same stars";
    EXPECT_EQ(m_model.rows()[static_cast<size_t>(password)].value, kStarsText);
    EXPECT_EQ(m_model.storedValue(password), "n3w pass");
}

TEST_F(CameraEditorTest, TabCommitsAndWrapsAroundBothWays)
{
    openUnlocked();
    // The last row is the nameless continuation.
    const int last = m_model.rowCount() - 1;
    ASSERT_EQ(m_model.beginEdit(last).kind, EditStart::Kind::EditBox);
    // tabEdit commits the current text and then starts the next row: false moves forward, true
    // moves backward, wrapping at both ends.
    EditStart next = m_model.tabEdit("VIEWSZ=800x600", false);
    EXPECT_EQ(m_model.storedValue(last), "VIEWSZ=800x600") << "the row left by TAB is committed";
    ASSERT_EQ(next.kind, EditStart::Kind::EditBox);
    EXPECT_EQ(next.row, 0) << "TAB on the last row starts the first";
    EXPECT_EQ(next.text, "Gate");
    next = m_model.tabEdit("Gate", true);
    EXPECT_EQ(next.row, last) << "Shift+TAB on the first row starts the last";

    // TAB in the list selects rows the same way.
    EXPECT_EQ(m_model.tabRow(last, false), 0);
    EXPECT_EQ(m_model.tabRow(0, true), last);
    EXPECT_EQ(m_model.tabRow(kNoRow, false), 0);
}

TEST_F(CameraEditorTest, SaveWritesTheTemplateAndUpdatesTheSlotWhenNoCameraRunsOnIt)
{
    // The same slot record is checked in both passes.
    config::TemplateRecord *record = TemplateSlots::instance().record(m_slot);
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "camera running" : "camera stopped");
        m_host.running = running;
        m_host.saved.clear();
        openUnlocked();
        const std::string port = running ? "8080" : "8081";
        type("Port", port);
        // Save returns Done and clears the changed flag.
        ASSERT_EQ(m_model.save(), FlowOutcome::Done);
        EXPECT_FALSE(m_model.changed());

        const config::TemplateRecord back = readBack("gate.txt");
        ASSERT_EQ(back.items.size(), 7u);
        EXPECT_EQ(back.items[2].value, port);
        EXPECT_EQ(back.items[4].value, "secret") << "the starred password is kept";
        EXPECT_EQ(back.items[6].name, "") << "the continuation stays one";
        const std::string file = testing_support::readFileOrEmpty(m_dir.file("templates/gate.txt"));
        // The raw file must not hold the password in plain text.
        EXPECT_EQ(file.find("secret"), std::string::npos) << "credentials are written scrambled";

        // A running camera's threads read the record: it keeps its items until a reload.
        EXPECT_EQ(record->items[2].value, running ? "80" : port);
        // Each save makes one templateSaved call, with savedAs false.
        ASSERT_EQ(m_host.saved.size(), 1u);
        EXPECT_EQ(m_host.saved[0].slot, m_slot);
        EXPECT_EQ(m_host.saved[0].fileName, "gate.txt");
        EXPECT_FALSE(m_host.saved[0].savedAs);
        m_model.forceClose();
    }
}

TEST_F(CameraEditorTest, SaveAsMovesTheEditorToTheNewFileAndLeavesTheSlot)
{
    config::TemplateRecord *record = TemplateSlots::instance().record(m_slot);
    const int32_t uses = record->inUse;
    openUnlocked();
    // Opening takes one use of the slot.
    EXPECT_EQ(record->inUse, uses + 1) << "the editor holds one use";
    type("Camera name", "Yard");

    // Choosing the current file makes saveAs fail and ask for another name.
    m_prompt.scriptFile({FileChoice::Result::Chosen, m_dir.file("templates/gate.txt")});
    EXPECT_EQ(m_model.saveAs(), FlowOutcome::Failed);
    EXPECT_EQ(texts().back(), "Save-as requires a filename different from the current filename \r\nSave-as again "
                              "using a different path or filename ");

    m_prompt.scriptFile({FileChoice::Result::Chosen, "yard.txt"});
    ASSERT_EQ(m_model.saveAs(), FlowOutcome::Done);
    EXPECT_EQ(m_prompt.filesAsked().back().title, "Save template as");
    EXPECT_EQ(readBack("yard.txt").items[0].value, "Yard");
    EXPECT_EQ(readBack("gate.txt").items[0].value, "Gate");
    // After save-as, the slot record and gate.txt are unchanged, and the editor drops its slot.
    EXPECT_EQ(record->items[0].value, "Gate");
    EXPECT_EQ(record->inUse, uses) << "the slot's use is given back";
    EXPECT_EQ(m_model.templateSlot(), kNoTemplateSlot);
    // The window text becomes the prefix followed by the new file name in quotes.
    EXPECT_EQ(m_model.windowText("CFG-A"), "CFG-A  \"yard.txt\"");
    ASSERT_EQ(m_host.saved.size(), 1u);
    EXPECT_EQ(m_host.saved[0].slot, m_slot);
    EXPECT_TRUE(m_host.saved[0].savedAs);

    // From now on "&Save" writes the new file.
    type("Port", "81");
    // Save now writes yard.txt and leaves gate.txt untouched.
    ASSERT_EQ(m_model.save(), FlowOutcome::Done);
    EXPECT_EQ(readBack("yard.txt").items[2].value, "81");
    EXPECT_EQ(readBack("gate.txt").items[2].value, "80");
}

TEST_F(CameraEditorTest, SaveAsNeedsTheSystemFileDialogs)
{
    openUnlocked();
    // Turning the dialogs off after opening makes saveAs refuse without showing any file dialog.
    config::Preferences prefs;
    prefs.fileDialogs = 0;
    config::setPreferences(prefs);
    EXPECT_EQ(m_model.saveAs(), FlowOutcome::Failed);
    EXPECT_EQ(texts(), std::vector<std::string>{kFileDialogsRefusedText});
    EXPECT_TRUE(m_prompt.filesAsked().empty());
}

TEST_F(CameraEditorTest, ClosingAChangedEditorAsksAndGivesBackTheSlotUse)
{
    config::TemplateRecord *record = TemplateSlots::instance().record(m_slot);
    const int32_t uses = record->inUse;
    openUnlocked();
    type("Port", "81");
    // No keeps the editor open with its changes. Yes then closes it, drops the changes, relocks it
    // and gives back its use.
    m_prompt.script(Answer::No);
    EXPECT_FALSE(m_model.requestClose());
    EXPECT_TRUE(m_model.inUse());
    EXPECT_TRUE(m_model.changed()) << "No keeps the changes";
    EXPECT_EQ(texts().back(), "Camera configuration was changed but not yet saved  \r\nDo you want to EXIT this "
                              "configuration and lose changes made?");
    m_prompt.script(Answer::Yes);
    EXPECT_TRUE(m_model.requestClose());
    EXPECT_FALSE(m_model.inUse());
    EXPECT_FALSE(m_model.changed());
    EXPECT_FALSE(m_model.changeAllowed()) << "the next open starts locked";
    EXPECT_EQ(record->inUse, uses);
    EXPECT_EQ(record->items[2].value, "80") << "the changes are dropped";
    EXPECT_EQ(readBack("gate.txt").items[2].value, "80");
}

TEST_F(CameraEditorTest, FourCameraEditorsAtMostAndNewTemplatesAreSavedUnderANewName)
{
    EditorSet set(m_prompt, m_host);
    // Camera editors are handed out in order from index 0 up to kCameraEditors, lettered A to D.
    for (uint32_t i = 0; i < kCameraEditors; ++i)
        EXPECT_EQ(set.OpenCameraEditor(m_slot, false), std::optional<uint32_t>(i));
    EXPECT_EQ(set.editorsOfTemplate(m_slot), (std::vector<char>{'A', 'B', 'C', 'D'}));
    // With none free, both opening and creating fail with the same message, and no file dialog is
    // shown.
    EXPECT_EQ(set.OpenCameraEditor(m_slot, false), std::nullopt);
    EXPECT_EQ(set.createCameraTemplate(false), std::nullopt);
    EXPECT_EQ(texts(), std::vector<std::string>(2, "No camera edit control is available.  Close an existing CFG-* "
                                                   "window to make one available."));
    EXPECT_TRUE(m_prompt.filesAsked().empty()) << "no dialog without a free editor";

    // Freeing editor 1 lets createCameraTemplate take it.
    set.camera(1).forceClose();
    m_prompt.scriptFile({FileChoice::Result::Chosen, "gate.txt"});
    // The new editor starts from the chosen file without a slot. Save is refused as read-only,
    // save-as to a new file succeeds, and later saves then go to that file.
    ASSERT_EQ(set.createCameraTemplate(true), std::optional<uint32_t>(1));
    EXPECT_EQ(m_prompt.filesAsked().back().title, "Load an existing camera template to use for a NEW camera template");
    CameraConfigModel &created = set.camera(1);
    EXPECT_EQ(created.templateSlot(), kNoTemplateSlot);
    EXPECT_EQ(created.statusText(), "Server recording device configuration");
    EXPECT_EQ(created.save(), FlowOutcome::Failed) << "started from an existing file: save-as only";
    EXPECT_EQ(texts().back(), "gate.txt\r\n\r\nThis camera template file is read-only \r\nSave as another file");
    m_prompt.scriptFile({FileChoice::Result::Chosen, "new.txt"});
    EXPECT_EQ(created.saveAs(), FlowOutcome::Done);
    EXPECT_EQ(readBack("new.txt").items.size(), 7u);
    EXPECT_EQ(created.save(), FlowOutcome::Done) << "the saved copy is its own file now";

    // closeAll gives back every editor's use, leaving the slot's count at 1.
    set.closeAll();
    EXPECT_EQ(TemplateSlots::instance().record(m_slot)->inUse, 1) << "every editor's use is given back";
}

} // namespace
