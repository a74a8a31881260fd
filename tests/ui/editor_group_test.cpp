// The group settings editor over a group opened from real files: its rows, the two rows that
// can be typed (keep days with the ONE/TWO/THREE rule, the record base path with its folder
// picker), dragging cameras into a new load order with its locks, and "&Save" through the
// program's group save, read back from the file.
#include "ui/editors/editor_set.h"
#include "ui/editors/group_settings_model.h"

#include "config/group_flows.h"
#include "config/templates.h"
#include "platform/paths.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

using namespace ui;
using config::GroupRecord;
using config::GroupSlots;
using platform::Answer;
using platform::FileChoice;
using testing_support::readFileOrEmpty;
using testing_support::ScriptedPrompt;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

using Model = GroupSettingsModel;

// Shown when a row edit or a camera move is tried before changes are enabled; the tests expect it
// as the first prompt text in that case.
constexpr const char *kSettingsLockText = "Settings change is not enabled  \r\nEnable from the Edit menu";
// Shown once for each row that is neither the record base path nor keep days, so refusing five
// rows asks it five times.
constexpr const char *kOnlyTheseText = "Only the Record base path, days to keep recordings, and camera load order "
                                       "(via drag-drop), can be changed here";
// Shown only when a keep-days entry is refused, which the table below shows happens for 1 to 3
// typed as digits.
constexpr const char *kKeepDaysText =
    "For keep days of 1 to 3, write them out as ONE, TWO, or THREE\r\nor enter 4 to 3650, or 0 to never expunge "
    "recordings  \r\n\r\nOverride the group keep days by setting a 'Keep recordings, days' count in the camera "
    "template  ";

// The program's side: the group save is the real one (config::GroupFlows) over the same prompt.
class GroupHost final : public EditorHost {
public:
    // Only the prompt is taken; flows is built from m_prompt, so m_prompt must stay declared
    // before flows for the reference to be set when flows is initialised.
    explicit GroupHost(ScriptedPrompt &prompt) : m_prompt(prompt) {}
    void templateSaved(uint32_t, const std::string &, bool) override {}
    bool templateRunning(uint32_t) override { return false; }
    // Lets a test make the group look like it has running cameras, which blocks a load-order move.
    bool groupInUse(uint32_t) override { return inUse; }
    // The count goes up only when the editor reaches the host, so a save that the editor cancels
    // first leaves saves at 0.
    uint32_t saveGroup(uint32_t slot) override
    {
        ++saves;
        return flows.saveGroup(slot, config::SaveMode::Save);
    }
    // Each slot whose camera order the editor changed is appended, so the tests can check both
    // that it was called and for which slot.
    void groupOrderChanged(uint32_t slot) override { orderChanged.push_back(slot); }
    void preferencesSaved() override {}

    ScriptedPrompt &m_prompt;
    config::NullGroupTreeView tree;
    // The real group flows get the scripted prompt, a tree view that is never shown, and a file
    // chooser that forwards to the same scripted prompt; the last argument is passed as it stands.
    config::GroupFlows flows{m_prompt, tree,
                             [this](platform::FileDialog kind, std::string_view title, std::string_view folder) {
                                 return m_prompt.chooseFile(kind, title, folder);
                             },
                             4};
    // Read by groupInUse; false unless a test sets it.
    bool inUse = false;
    int saves = 0;
    // Filled by groupOrderChanged in call order.
    std::vector<uint32_t> orderChanged;
};

class GroupEditorTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Group, template and recording paths are resolved under the temporary folder, so every
        // test starts from the files written below.
        platform::setDataFolder(m_dir.path());
        for (const char *sub : {"groups", "templates", "ini", "recordings"})
            std::filesystem::create_directory(m_dir.file(sub));
        // Preferences and both slot tables are program-wide, so they are reset here or one test's
        // state would leak into the next.
        config::setPreferences(config::Preferences());
        GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
        // Only the gate template carries its own keep days (7), which is what its camera row
        // shows; yard and side have none and show empty.
        writeFileOrDie(m_dir.file("templates/gate.txt"), "i:Camera name\nv:Gate\ni:Keep recordings, days\nv:7\n");
        writeFileOrDie(m_dir.file("templates/yard.txt"), "i:Camera name\nv:Yard\n");
        writeFileOrDie(m_dir.file("templates/side.txt"), "i:Camera name\nv:Side\n");
        // The group is named Front, has identifier 0xaa, keep days 30, the recordings folder as
        // base path, and the three templates in gate, yard, side load order.
        writeFileOrDie(m_dir.file("groups/front.txt"),
                       "f:\ni:00000000000000aa\nn:Front\np:" + m_dir.file("recordings") +
                           "\nx:30\nt:gate.txt\nt:yard.txt\nt:side.txt\n");
        // Opening through the real flows puts the group in a slot and writes that slot to m_slot;
        // a failed open ends the test here.
        ASSERT_EQ(m_host.flows.openGroup("front.txt", "*cw=3:1,0,3", &m_slot), 0u);
    }
    void TearDown() override
    {
        // The model is closed before the slots it refers to are released and the data folder is
        // cleared.
        m_model.forceClose();
        GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
        platform::setDataFolder("");
    }

    // Reads the live record in the slot, which a camera move changes at once but a typed value
    // changes only at save.
    GroupRecord &group() { return *GroupSlots::instance().record(m_slot); }
    // Editors open locked, so toggling once is what lets beginEdit give an edit box instead of a
    // refusal.
    void openUnlocked()
    {
        ASSERT_TRUE(m_model.open(m_slot));
        m_model.toggleChangeAllowed();
    }
    std::string value(int row) const { return m_model.rows()[static_cast<size_t>(row)].value; }
    // Fails the test if the row does not open an edit box; returns whether commitEdit accepted the
    // text.
    bool type(int row, const std::string &text)
    {
        const EditStart start = m_model.beginEdit(row);
        EXPECT_EQ(start.kind, EditStart::Kind::EditBox);
        return m_model.commitEdit(text);
    }
    // Every prompt text asked so far, in order, since the last reset of m_prompt.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &a : m_prompt.asked())
            out.push_back(a.text);
        return out;
    }
    // Collects the item column of each camera row, from kFirstCameraRow to the end.
    std::vector<std::string> cameraNames() const
    {
        std::vector<std::string> names;
        for (size_t i = Model::kFirstCameraRow; i < m_model.rows().size(); ++i)
            names.push_back(m_model.rows()[i].item);
        return names;
    }

    // The temporary folder is declared first so it exists before the host and model, and the model
    // last because it takes both the prompt and the host.
    TempDir m_dir;
    ScriptedPrompt m_prompt;
    GroupHost m_host{m_prompt};
    uint32_t m_slot = 0;
    Model m_model{m_prompt, m_host};
};

TEST_F(GroupEditorTest, RowsShowTheGroupAndOneRowPerCameraInLoadOrder)
{
    ASSERT_TRUE(m_model.open(m_slot));
    const std::vector<EditorRow> &rows = m_model.rows();
    // Six head rows plus one row for each of the three cameras.
    ASSERT_EQ(rows.size(), 9u);
    // The disk space value depends on the machine, so it is compared with itself here and checked
    // by pattern below.
    const std::pair<const char *, std::string> head[] = {
        {"Group name", "Front"},
        {"Filename", "front.txt"},
        {"Record base path", m_dir.file("recordings")},
        {"Disk space available", rows[3].value},
        {"Keep recordings, days", "30"},
        {"Cameras", "   3"},
    };
    for (size_t i = 0; i < std::size(head); ++i) {
        EXPECT_EQ(rows[i].item, head[i].first);
        EXPECT_EQ(rows[i].value, head[i].second) << head[i].first;
    }
    // Accepts either both figures in GB or both in MB, each with one decimal.
    EXPECT_TRUE(std::regex_match(rows[3].value, std::regex(R"(\d+\.\d (GB of \d+\.\d GB|MB of \d+\.\d MB) total)")))
        << rows[3].value;
    // Fields in order: camera name, an empty column, CamWin, the template's own keep days,
    // template file.
    const EditorRow gate{"Gate", "", "1", "7", "gate.txt"};
    const EditorRow yard{"Yard", "", "", "", "yard.txt"};
    const EditorRow side{"Side", "", "3", "", "side.txt"};
    EXPECT_EQ(rows[6], gate) << "name, CamWin, the template's own keep days, template file";
    EXPECT_EQ(rows[7], yard);
    EXPECT_EQ(rows[8], side);
    // The window title is the given name, two spaces, then the group's file name in quotes.
    EXPECT_EQ(m_model.windowText("GROUP-A"), "GROUP-A  \"front.txt\"");
    EXPECT_EQ(m_model.statusText(), "Group settings");
}

TEST_F(GroupEditorTest, OnlyBasePathAndKeepDaysAreTypedAndOnlyWhenEnabled)
{
    ASSERT_TRUE(m_model.open(m_slot));
    // Locked, so the lock text becomes the first prompt text.
    EXPECT_EQ(m_model.beginEdit(Model::kRowKeepDays).kind, EditStart::Kind::Refused);
    m_model.toggleChangeAllowed();
    // Unlocked, each of these five rows is refused with kOnlyTheseText.
    for (int row :
         {Model::kRowGroupName, Model::kRowFileName, Model::kRowDiskSpace, Model::kRowCameras, Model::kFirstCameraRow})
        EXPECT_EQ(m_model.beginEdit(row).kind, EditStart::Kind::Refused) << row;
    std::vector<std::string> expected{kSettingsLockText};
    expected.insert(expected.end(), 5, kOnlyTheseText);
    EXPECT_EQ(texts(), expected);

    // TAB goes between the rows that can be typed.
    ASSERT_EQ(m_model.beginEdit(Model::kRowKeepDays).kind, EditStart::Kind::EditBox);
    // The base path row comes before keep days, so tabbing from keep days goes back to it; passing
    // the rows' current values keeps changed() false.
    EXPECT_EQ(m_model.tabEdit("30", false).row, Model::kRowBasePath) << "wraps past the camera rows";
    EXPECT_EQ(m_model.tabEdit(m_dir.file("recordings"), false).row, Model::kRowKeepDays);
    EXPECT_FALSE(m_model.changed());
}

TEST_F(GroupEditorTest, KeepDaysAreWrittenOutFromOneToThree)
{
    openUnlocked();
    struct Row {
        const char *typed;
        bool taken;
        const char *shown;
        const char *why;
    } rows[] = {
        {"2", false, "30", "1 to 3 as digits is refused and leaves the value"},
        {"TWO", true, "TWO", "the word"},
        {" three ", true, "THREE", "any case, trimmed"},
        {"4", true, "4", "the smallest number"},
        {"3650", true, "3650", "the largest"},
        {"5000", true, "0", "above 3650 never expunges"},
        {"0", true, "0", "never expunge"},
        {"abc", true, "0", "not a number and not a word"},
    };
    for (const Row &r : rows) {
        // A fresh prompt for each entry, so texts() holds only that entry's messages.
        m_prompt = ScriptedPrompt();
        const std::string before = value(Model::kRowKeepDays);
        // Each accepted entry replaces the shown value for the next one; "2" is first, so the
        // refused value it leaves is the opened 30.
        EXPECT_EQ(type(Model::kRowKeepDays, r.typed), r.taken) << r.why;
        EXPECT_EQ(value(Model::kRowKeepDays), r.taken ? std::string(r.shown) : before) << r.why;
        EXPECT_EQ(texts(), r.taken ? std::vector<std::string>{} : std::vector<std::string>{kKeepDaysText}) << r.why;
        if (!r.taken)
            EXPECT_FALSE(m_model.changed()) << r.why;
    }
    // Every entry was only in the editor, so the record still has the file's 30.
    EXPECT_EQ(group().keepDays, 30u) << "the record changes at \"&Save\"";
}

TEST_F(GroupEditorTest, BasePathFromThePickerOrTyped)
{
    openUnlocked();
    std::vector<std::string> pickerTitles;
    // Whatever next holds is returned by the chooser, so reassigning it below changes the later
    // picks.
    FileChoice next{FileChoice::Result::Chosen, m_dir.path()};
    m_model.setFolderChooser([&](std::string_view title, std::string_view start) {
        pickerTitles.push_back(std::string(title) + "|" + std::string(start));
        return next;
    });
    const EditStart picked = m_model.beginEdit(Model::kRowBasePath);
    EXPECT_EQ(picked.kind, EditStart::Kind::Picked);
    EXPECT_EQ(value(Model::kRowBasePath), m_dir.path());
    EXPECT_TRUE(m_model.changed());
    ASSERT_EQ(pickerTitles.size(), 1u);
    // The title holds the current base path, and the picker starts in that same folder.
    EXPECT_EQ(pickerTitles[0], "PICK THE GROUP'S RECORD BASE PATH FOLDER\r\n  " + m_dir.file("recordings") + " |" +
                                   m_dir.file("recordings"));

    // Cancelled: typed instead; a missing folder shows in the disk space row.
    next = FileChoice{};
    EXPECT_EQ(m_model.beginEdit(Model::kRowBasePath).kind, EditStart::Kind::EditBox);
    m_model.commitEdit("\\srv\\missing\\rec");
    EXPECT_EQ(value(Model::kRowBasePath), "/srv/missing/rec") << "stored with slashes, as the group file reads it";
    // The disk space row is worked out again from the typed path, and a folder that does not exist
    // gives this text.
    EXPECT_EQ(value(Model::kRowDiskSpace), "base path does not currently exist, rc= 2 (0x2)");

    // Without system file dialogs: said so, and typed.
    config::Preferences prefs;
    // With file dialogs off the chooser is not called, so the title count stays at 2 from the two
    // earlier picks.
    prefs.fileDialogs = 0;
    config::setPreferences(prefs);
    EXPECT_EQ(m_model.beginEdit(Model::kRowBasePath).kind, EditStart::Kind::EditBox);
    EXPECT_EQ(pickerTitles.size(), 2u) << "no picker";
    // m_prompt was not reset in this test and the earlier steps asked nothing, so this refusal is
    // the only text.
    EXPECT_EQ(texts(), std::vector<std::string>{kFileDialogsRefusedText});
    // Puts back the default preferences so later tests see file dialogs on.
    config::setPreferences(config::Preferences());
}

TEST_F(GroupEditorTest, DraggedCamerasChangeTheLoadOrderUnlessLockedOrInUse)
{
    ASSERT_TRUE(m_model.open(m_slot));
    // Camera rows map to their index in load order; a head row has no camera.
    EXPECT_EQ(m_model.cameraOfRow(Model::kFirstCameraRow + 2), std::optional<uint32_t>(2));
    EXPECT_EQ(m_model.cameraOfRow(Model::kRowCameras), std::nullopt);

    // Locked: refused with the lock text.
    EXPECT_FALSE(m_model.moveCamera(2, 0));
    m_model.toggleChangeAllowed();
    m_host.inUse = true;
    // Unlocked but in use: refused with a message naming the group.
    EXPECT_FALSE(m_model.moveCamera(2, 0));
    EXPECT_EQ(texts(), (std::vector<std::string>{kSettingsLockText,
                                                 "Group Front has camera template(s) in use  \r\nCannot change camera "
                                                 "load order while camera(s) in use  "}));
    // Neither refusal touched the record.
    EXPECT_FALSE(group().modified);

    m_host.inUse = false;
    // Moving camera 2 to place 0 turns Gate, Yard, Side into Side, Gate, Yard; unlike a typed
    // value, the record is changed and marked modified at once and the host is told.
    ASSERT_TRUE(m_model.moveCamera(2, 0));
    EXPECT_EQ(cameraNames(), (std::vector<std::string>{"Side", "Gate", "Yard"}));
    EXPECT_EQ(m_model.rows()[Model::kFirstCameraRow].camWin, "3") << "a camera keeps its CamWin";
    EXPECT_EQ(group().cameras[0].templateFile, "side.txt");
    EXPECT_TRUE(group().modified);
    EXPECT_TRUE(m_model.changed());
    EXPECT_EQ(m_host.orderChanged, std::vector<uint32_t>{m_slot});

    // The save writes the templates in the new order and clears the record's modified mark.
    ASSERT_EQ(m_model.save(), 0u);
    EXPECT_NE(readFileOrEmpty(m_dir.file("groups/front.txt")).find("t:side.txt\nt:gate.txt\nt:yard.txt\n"),
              std::string::npos);
    EXPECT_FALSE(group().modified);
}

TEST_F(GroupEditorTest, SaveWritesTheEditorsValuesAndAsksAboutAnEmptyBasePath)
{
    openUnlocked();
    type(Model::kRowKeepDays, "TWO");
    // An empty base path is accepted by the edit; it is only questioned at save.
    type(Model::kRowBasePath, "");
    // Answering No to the empty base path question cancels before the host's save, so the record
    // keeps 30 and the editor stays changed.
    m_prompt.script(Answer::No);
    EXPECT_EQ(m_model.save(), config::kFlowCancelled);
    EXPECT_EQ(texts().back(), "Record base path is not set (it should be set to a valid path name) \r\n\r\n Do you "
                              "want to continue with the GROUP save?  ");
    EXPECT_EQ(m_host.saves, 0);
    EXPECT_EQ(group().keepDays, 30u);
    EXPECT_TRUE(m_model.changed());

    type(Model::kRowBasePath, m_dir.path());
    // With a base path set the save goes through the host to the file, and changed() is cleared.
    ASSERT_EQ(m_model.save(), 0u);
    EXPECT_FALSE(m_model.changed());
    GroupRecord back;
    // Read back from the file on disk, not from the slot, so the check covers what was written.
    ASSERT_EQ(config::readGroupFile(m_dir.file("groups/front.txt"), back), 0u);
    // TWO is stored as 2.
    EXPECT_EQ(back.keepDays, 2u);
    EXPECT_EQ(back.basePath, m_dir.path());
    EXPECT_EQ(back.identifier, 0xaau) << "a plain save keeps the identifier";
    EXPECT_EQ(back.cameraCount(), 3u);
}

TEST_F(GroupEditorTest, ClosingAsksWhenChangedAndAGroupThatWentAwayClosesTheEditor)
{
    openUnlocked();
    // 45 is within 4 to 3650, so it is accepted.
    type(Model::kRowKeepDays, "45");
    m_prompt.script(Answer::No);
    // Answering No keeps the editor open with its unsaved value.
    EXPECT_FALSE(m_model.requestClose());
    EXPECT_EQ(texts().back(), "Group settings were changed but not yet saved  \r\nDo you want to EXIT this group "
                              "settings edit and lose changes made?");
    EXPECT_EQ(value(Model::kRowKeepDays), "45");

    // The group is removed from the tree: the editor has nothing left to show.
    ASSERT_EQ(m_host.flows.closeGroup(m_slot), 0u);
    m_model.refresh();
    EXPECT_FALSE(m_model.inUse());
    // A save with no group left fails with a nonzero code.
    EXPECT_EQ(m_model.save(), 87u);
}

TEST_F(GroupEditorTest, FourGroupEditorsAtMost)
{
    EditorSet set(m_prompt, m_host);
    // Each open of the same slot takes the next free editor, numbered from 0.
    for (uint32_t i = 0; i < kGroupEditors; ++i)
        EXPECT_EQ(set.OpenGroupEditor(m_slot), std::optional<uint32_t>(i));
    // One more than kGroupEditors finds none free and says so.
    EXPECT_EQ(set.OpenGroupEditor(m_slot), std::nullopt);
    EXPECT_EQ(texts(), std::vector<std::string>{"No group edit control is available.  Close an existing GROUP-* "
                                                "window to make one available."});
    // groupClosed closes every editor showing that slot.
    set.groupClosed(m_slot);
    for (uint32_t i = 0; i < kGroupEditors; ++i)
        EXPECT_FALSE(set.group(i).inUse());
    // A slot with no open group gives no editor.
    EXPECT_EQ(set.OpenGroupEditor(config::kGroupSlots - 1), std::nullopt) << "an empty slot";
}

TEST(DiskSpaceText, GigabytesFromOneGigabyteFree)
{
    struct Row {
        uint64_t free, total;
        const char *text;
    } rows[] = {
        {1ull << 30, 2ull << 30, "1.0 GB of 2.0 GB total"},
        {(1ull << 30) - 1, 2ull << 30, "1024.0 MB of 2048.0 MB total"},
        {500ull << 20, 4ull << 40, "500.0 MB of 4194304.0 MB total"},
        {0, 0, "0.0 MB of 0.0 MB total"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(formatDiskSpace(r.free, r.total), r.text);
    // Keep days 1 to 3 are written as words, other counts as digits.
    EXPECT_EQ(keepDaysText(1), "ONE");
    EXPECT_EQ(keepDaysText(3), "THREE");
    EXPECT_EQ(keepDaysText(0), "0");
}

} // namespace
