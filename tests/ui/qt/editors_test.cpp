// The editor windows on Qt's offscreen platform, driven by the keys and clicks a user gives:
// ESC, ENTER, TAB and double clicks in the list and the edit box, dragging camera rows, the
// menus and the close box; with real template, group and preferences files in a temporary
// data folder.
#include "ui/editors/editor_menus.h"
#include "ui/editors/editors.h"

#include "config/group_flows.h"
#include "config/templates.h"
#include "platform/paths.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/qt/qt_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <filesystem>

namespace {

using namespace ui;
using platform::Answer;
using testing_support::readFileOrEmpty;
using testing_support::ScriptedPrompt;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

// Host answers the editors' questions about the rest of the program and records what they report.
// Template saves are kept as "slot fileName" strings, and order changes and preference saves are
// counted. It never reports a running template or a group in use, so no editor is refused for
// those reasons.
class Host final : public EditorHost {
public:
    explicit Host(ScriptedPrompt &prompt) : m_prompt(prompt) {}
    // The unnamed bool is ignored; a test checks only the slot and the file name, as in "3
    // gate.txt".
    void templateSaved(uint32_t slot, const std::string &fileName, bool) override
    {
        savedTemplates.push_back(std::to_string(slot) + " " + fileName);
    }
    bool templateRunning(uint32_t) override { return false; }
    bool groupInUse(uint32_t) override { return false; }
    // Saving goes through the real GroupFlows with SaveMode::Save, so the group file in the
    // temporary folder is rewritten and its result code goes back to the editor.
    uint32_t saveGroup(uint32_t slot) override { return flows.saveGroup(slot, config::SaveMode::Save); }
    void groupOrderChanged(uint32_t) override { ++orderChanges; }
    void preferencesSaved() override { ++preferencesSaves; }

    // Members initialise in declaration order, so m_prompt and tree are bound before flows'
    // initialiser takes them; moving flows above them would hand it unbound references.
    ScriptedPrompt &m_prompt;
    config::NullGroupTreeView tree;
    config::GroupFlows flows{m_prompt, tree, nullptr, 4};
    std::vector<std::string> savedTemplates;
    int orderChanges = 0;
    int preferencesSaves = 0;
};

// Only a KeyPress is sent, with no release. sendEvent delivers it at once, so the widget has
// reacted by the time key returns.
void key(QWidget *to, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, k, modifiers);
    QApplication::sendEvent(to, &press);
}

// For moves the changed button is NoButton; otherwise it is LeftButton. `buttons` is the held
// state, so a release passes Qt::NoButton. The global position is mapped from the viewport point
// so that handlers reading either position agree.
void mouse(QWidget *viewport, QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), QPointF(viewport->mapToGlobal(at)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}

// Each test gets a fresh temporary data folder holding the templates, groups and ini folders, two
// templates and one group that names both. The global preferences and the slot tables are reset,
// the group is opened and the editor windows are created; the destructor undoes this in reverse.
class EditorsTest : public testing::Test {
protected:
    EditorsTest()
    {
        testing_support::qtApplication();
        // The data folder is set before any file is written or opened, because the paths below
        // resolve against it.
        platform::setDataFolder(m_dir.path());
        for (const char *sub : {"templates", "groups", "ini"})
            std::filesystem::create_directory(m_dir.file(sub));
        // The preferences and both slot tables are process-wide. Left over from an earlier test,
        // they would change the slot numbers and the values the tests expect.
        config::setPreferences(config::Preferences());
        config::TemplateSlots::instance().releaseAll();
        config::GroupSlots::instance().releaseAll();
        // gate.txt has three items, so in its editor row 1 is Port with value 80 and the last row
        // is Special with value BUFFER=2000; the tests rely on these rows.
        writeFileOrDie(m_dir.file("templates/gate.txt"),
                       "i:Camera name\nv:Gate\ni:Port\nv:80\ni:Special\nv:BUFFER=2000\n");
        writeFileOrDie(m_dir.file("templates/yard.txt"), "i:Camera name\nv:Yard\n");
        // x:30 is the keep-days value the group editor shows as "30". The two t: lines make two
        // cameras, gate.txt first and yard.txt second, and p: points at the temporary folder.
        writeFileOrDie(m_dir.file("groups/front.txt"),
                       "f:\ni:00000000000000aa\nn:Front\np:" + m_dir.path() + "\nx:30\nt:gate.txt\nt:yard.txt\n");
        // A return of 0 means the group opened; its slot is written to m_group.
        EXPECT_EQ(m_host.flows.openGroup("front.txt", "*cw=2:1,2", &m_group), 0u);
        // The first camera's template slot is gate.txt's, and the tests open the camera editor
        // with it.
        m_gateSlot = config::GroupSlots::instance().record(m_group)->cameras[0].templateSlot;
        // The windows must exist before any Open...Editor call. They stay hidden until an editor
        // is opened in them.
        m_editors.createWindows();
    }
    // The editors shut down before the slots are released, and the data folder is cleared so the
    // next test starts empty.
    ~EditorsTest() override
    {
        m_editors.shutdown();
        config::GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
        config::setPreferences(config::Preferences());
        platform::setDataFolder("");
    }

    EditorWindow *window(WindowKind kind, uint32_t index = 0) { return m_editors.window(kind, index); }
    // Reads a top-level row's text; by default from the value column.
    std::string cell(EditorWindow *w, int row, int column = kValueColumn)
    {
        return w->list()->topLevelItem(row)->text(column).toStdString();
    }
    // ENTER on a row of the list: the edit box opens over its value cell (when allowed).
    void enterOn(EditorWindow *w, int row)
    {
        w->list()->setCurrentRow(row);
        key(w->list(), Qt::Key_Return);
    }
    void doubleClickValue(EditorWindow *w, int row)
    {
        // Processing pending events first lets the list lay out, so valueCellRect gives real
        // geometry to click on. The press, release, double click and release sequence matches what
        // Qt delivers for a real double click.
        QCoreApplication::processEvents();
        const QPoint at = w->list()->valueCellRect(row).center();
        mouse(w->list()->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(w->list()->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
        mouse(w->list()->viewport(), QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        mouse(w->list()->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    // Types into the open edit box and ends with a key.
    void typeAndEnd(EditorWindow *w, const QString &text, int endKey = Qt::Key_Return)
    {
        // A failed ASSERT returns only from this helper, and the calling test carries on.
        ASSERT_TRUE(w->editBox()->isVisible());
        w->editBox()->setText(text);
        key(w->editBox(), endKey);
    }
    // trigger toggles a checkable action, so enabling twice would lock editing again.
    void enable(EditorWindow *w, uint16_t id) { w->action(id)->trigger(); }
    // Collects the text of each question put to the scripted prompt, in the order asked.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &a : m_prompt.asked())
            out.push_back(a.text);
        return out;
    }

    // m_dir comes first so its folder exists before the constructor body runs and is removed last.
    // m_prompt is declared before m_host and m_editors, which hold references to it.
    TempDir m_dir;
    ScriptedPrompt m_prompt;
    Host m_host{m_prompt};
    WindowRecords m_records{1};
    Editors m_editors{m_records, m_prompt, m_host};
    uint32_t m_group = 0;
    uint32_t m_gateSlot = 0;
};

TEST_F(EditorsTest, WindowsColumnsAndMenus)
{
    ASSERT_TRUE(m_editors.OpenCameraEditor(m_gateSlot, false));
    EditorWindow *cfg = window(WindowKind::CameraConfig);
    ASSERT_TRUE(cfg->isVisible());
    EXPECT_EQ(cfg->objectName(), "wh2_cfgA_parent");
    EXPECT_EQ(cfg->windowTitle(), "CFG-A  \"gate.txt\"");
    EXPECT_EQ(cfg->statusText(), "Camera configuration");
    EXPECT_EQ(cfg->size(), QSize(1100, 400));
    EXPECT_TRUE(cfg->list()->isColumnHidden(0));
    EXPECT_EQ(cfg->list()->headerItem()->text(1), "Item");
    EXPECT_EQ(cfg->list()->columnWidth(1), 300);
    // The value column gets the window's 1100 pixels minus the 300 of the Item column; column 0 is
    // hidden and takes none.
    EXPECT_EQ(cfg->list()->columnWidth(kValueColumn), 800) << "the window's width minus 300";
    EXPECT_EQ(cell(cfg, 1, 1), "Port");
    EXPECT_EQ(cell(cfg, 1), "80");
    EXPECT_FALSE(cfg->action(cmd::kCfgSave)->isEnabled());
    EXPECT_FALSE(cfg->action(cmd::kCfgEnableChange)->isChecked());
    EXPECT_TRUE(m_records.find(WindowKind::CameraConfig, 0)->inUse);

    ASSERT_TRUE(m_editors.OpenGroupEditor(m_group));
    EditorWindow *group = window(WindowKind::GroupSettings);
    EXPECT_EQ(group->windowTitle(), "GROUP-A  \"front.txt\"");
    QStringList headers;
    for (int c = 1; c < group->list()->columnCount(); ++c)
        headers << group->list()->headerItem()->text(c);
    EXPECT_EQ(headers, (QStringList{"Item", "Value", "CW#", "Keep", "Template filename"}));
    // The group editor's extra CW#, Keep and Template filename columns leave 800 - 416 pixels for
    // the value column.
    EXPECT_EQ(group->list()->columnWidth(kValueColumn), 800 - 416);
    // Rows 6 and 7 are the camera rows; row 7 is the second camera, yard.txt, with CW# 2.
    EXPECT_EQ(group->list()->topLevelItem(6)->textAlignment(3), Qt::AlignCenter) << "CW# centred";
    EXPECT_EQ(cell(group, 7, 3), "2");
    EXPECT_EQ(cell(group, 7, 5), "yard.txt");
}

TEST_F(EditorsTest, LockedEditorSaysSoAndEscLeavesTheValueAndSaveDisabled)
{
    ASSERT_TRUE(m_editors.OpenPreferencesEditor());
    EditorWindow *w = window(WindowKind::Preferences);
    EXPECT_EQ(w->windowTitle(), "PREF-A");
    EXPECT_EQ(w->statusText(), "Preferences");
    // While change is locked, ENTER asks a question instead of opening the edit box; exactly one
    // question is expected.
    enterOn(w, config::kPrefPlaybackFps);
    EXPECT_FALSE(w->editBox()->isVisible());
    EXPECT_EQ(texts(), std::vector<std::string>{"Value change is not enabled  \r\nEnable from the Edit menu"});

    enable(w, cmd::kPrefEnableChange);
    EXPECT_TRUE(w->action(cmd::kPrefEnableChange)->isChecked());
    enterOn(w, config::kPrefPlaybackFps);
    ASSERT_TRUE(w->editBox()->isVisible());
    EXPECT_EQ(w->editBox()->text(), "120");
    EXPECT_EQ(w->editBox()->geometry(), w->list()->valueCellRect(config::kPrefPlaybackFps)) << "over the value cell";
    // ESC drops the typed text: the cell keeps 120, Save stays disabled and the model is
    // unchanged.
    typeAndEnd(w, "60", Qt::Key_Escape);
    EXPECT_FALSE(w->editBox()->isVisible());
    EXPECT_EQ(cell(w, config::kPrefPlaybackFps), "120");
    EXPECT_FALSE(w->action(cmd::kPrefSave)->isEnabled());
    EXPECT_FALSE(m_editors.models().preferences().changed());

    // ENTER commits, and "&Save" is enabled.
    enterOn(w, config::kPrefPlaybackFps);
    typeAndEnd(w, "60");
    EXPECT_EQ(cell(w, config::kPrefPlaybackFps), "60");
    EXPECT_TRUE(w->action(cmd::kPrefSave)->isEnabled());
}

TEST_F(EditorsTest, TabOnTheLastRowCommitsItAndEditsTheFirst)
{
    ASSERT_TRUE(m_editors.OpenCameraEditor(m_gateSlot, false));
    EditorWindow *w = window(WindowKind::CameraConfig);
    enable(w, cmd::kCfgEnableChange);
    const int last = w->list()->topLevelItemCount() - 1;
    // The last row is Special, whose value BUFFER=2000 is replaced.
    doubleClickValue(w, last);
    ASSERT_TRUE(w->editBox()->isVisible());
    // TAB on the last row commits it and wraps to row 0, opening the box on "Gate".
    typeAndEnd(w, "BUFFER=4000", Qt::Key_Tab);
    EXPECT_EQ(cell(w, last), "BUFFER=4000");
    ASSERT_TRUE(w->editBox()->isVisible());
    EXPECT_EQ(w->editBox()->text(), "Gate");
    EXPECT_EQ(w->editBox()->geometry(), w->list()->valueCellRect(0));
    typeAndEnd(w, "Gate", Qt::Key_Backtab);
    EXPECT_EQ(w->editBox()->geometry(), w->list()->valueCellRect(last)) << "Shift+TAB wraps the other way";
    // ESC closes the box so that the keys below go to the list.
    key(w->editBox(), Qt::Key_Escape);

    // TAB in the list moves the selection, wrapping around.
    w->list()->setCurrentRow(last);
    key(w->list(), Qt::Key_Tab);
    EXPECT_EQ(w->list()->currentRow(), 0);
    key(w->list(), Qt::Key_Backtab);
    EXPECT_EQ(w->list()->currentRow(), last);
}

TEST_F(EditorsTest, KeepDaysTwoIsRefusedWhileTwoAsAWordAndFourAreTaken)
{
    ASSERT_TRUE(m_editors.OpenGroupEditor(m_group));
    EditorWindow *w = window(WindowKind::GroupSettings);
    enable(w, cmd::kGroupSettingsEnableChange);
    const int keep = GroupSettingsModel::kRowKeepDays;
    doubleClickValue(w, keep);
    // "2" is refused with a question and the cell keeps 30.
    typeAndEnd(w, "2");
    EXPECT_EQ(cell(w, keep), "30");
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text.substr(0, 40), "For keep days of 1 to 3, write them out ");
    EXPECT_FALSE(w->action(cmd::kGroupSettingsSave)->isEnabled());

    // "TWO" and then "4" are both taken with no further question, so the count stays at 1 and the
    // last value, 4, is the one saved.
    for (const char *typed : {"TWO", "4"}) {
        doubleClickValue(w, keep);
        typeAndEnd(w, typed);
        EXPECT_EQ(cell(w, keep), typed);
    }
    EXPECT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_TRUE(w->action(cmd::kGroupSettingsSave)->isEnabled());
    w->action(cmd::kGroupSettingsSave)->trigger();
    // The save went through Host::saveGroup and rewrote x: in the group file; Save is disabled
    // again afterwards.
    EXPECT_NE(readFileOrEmpty(m_dir.file("groups/front.txt")).find("\nx:4\n"), std::string::npos);
    EXPECT_FALSE(w->action(cmd::kGroupSettingsSave)->isEnabled());
}

TEST_F(EditorsTest, AFifthCameraEditorIsRefused)
{
    for (uint32_t i = 0; i < kCameraEditors; ++i) {
        // Only the fourth editor is opened with true, and that one shows the server recording
        // status. Windows are lettered by index, A to D.
        ASSERT_TRUE(m_editors.OpenCameraEditor(m_gateSlot, i == 3));
        EXPECT_TRUE(window(WindowKind::CameraConfig, i)->isVisible());
    }
    EXPECT_EQ(window(WindowKind::CameraConfig, 3)->windowTitle(), "CFG-D  \"gate.txt\"");
    EXPECT_EQ(window(WindowKind::CameraConfig, 3)->statusText(), "Server recording device configuration");
    // A fifth editor is refused with one question, and the four open editors of gate.txt are
    // reported as 'A' to 'D'.
    EXPECT_FALSE(m_editors.OpenCameraEditor(m_gateSlot, false));
    EXPECT_EQ(texts(), std::vector<std::string>{"No camera edit control is available.  Close an existing CFG-* window "
                                                "to make one available."});
    EXPECT_EQ(m_editors.editorsOfTemplate(m_gateSlot), (std::vector<char>{'A', 'B', 'C', 'D'}));

    // "&Close" of an unchanged editor frees it without a question.
    window(WindowKind::CameraConfig, 1)->action(cmd::kCfgClose)->trigger();
    EXPECT_FALSE(window(WindowKind::CameraConfig, 1)->isVisible());
    EXPECT_FALSE(m_records.find(WindowKind::CameraConfig, 1)->inUse);
    // The reopened editor reuses the freed index 1, and no second question is asked.
    ASSERT_TRUE(m_editors.OpenCameraEditor(m_gateSlot, false));
    EXPECT_TRUE(window(WindowKind::CameraConfig, 1)->isVisible());
    EXPECT_EQ(m_prompt.asked().size(), 1u);
}

TEST_F(EditorsTest, AChangedPreferencesEditorClosedWithNoStaysOpen)
{
    ASSERT_TRUE(m_editors.OpenPreferencesEditor());
    EditorWindow *w = window(WindowKind::Preferences);
    enable(w, cmd::kPrefEnableChange);
    enterOn(w, config::kPrefListFont);
    // The text is set but the box is not ended, so the edit is still pending when the window is
    // closed.
    w->editBox()->setText("150");
    // The close box, with the edit still open: it is committed before the question.
    m_prompt.script(Answer::No);
    // Answering No keeps the window, the committed 150 and the enabled Save. While it is open, a
    // second preferences editor is refused.
    w->close();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(texts().back(), "Preferences changed but not yet saved  \r\nDo you want to lose changes made?");
    EXPECT_EQ(cell(w, config::kPrefListFont), "150");
    EXPECT_TRUE(w->action(cmd::kPrefSave)->isEnabled());
    EXPECT_FALSE(m_editors.OpenPreferencesEditor());
    EXPECT_EQ(texts().back(), "You are already editing WC preferences");

    m_prompt.script(Answer::Yes);
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(m_records.find(WindowKind::Preferences, 0)->inUse);
    // With Yes the window closes and frees its record. The program's preferences keep 100, because
    // the 150 was never saved.
    EXPECT_EQ(config::preferences().listFontPercent, 100u);
}

TEST_F(EditorsTest, SavesRoundTripThroughTheFiles)
{
    // Camera configuration.
    ASSERT_TRUE(m_editors.OpenCameraEditor(m_gateSlot, false));
    EditorWindow *cfg = window(WindowKind::CameraConfig);
    enable(cfg, cmd::kCfgEnableChange);
    enterOn(cfg, 1);
    cfg->editBox()->setText("8080");
    // With the edit still open, the Save action commits 8080 before writing; readTemplate then
    // reads it back from the file.
    cfg->action(cmd::kCfgSave)->trigger(); // the open edit is committed first
    config::TemplateRecord back;
    ASSERT_EQ(config::readTemplate("gate.txt", false, back), 0u);
    EXPECT_EQ(back.items[1].value, "8080");
    EXPECT_EQ(m_host.savedTemplates, std::vector<std::string>{std::to_string(m_gateSlot) + " gate.txt"});
    EXPECT_FALSE(cfg->action(cmd::kCfgSave)->isEnabled());

    // Preferences: the file and the program's preferences.
    ASSERT_TRUE(m_editors.OpenPreferencesEditor());
    EditorWindow *prefs = window(WindowKind::Preferences);
    enable(prefs, cmd::kPrefEnableChange);
    enterOn(prefs, config::kPrefExpungeAt);
    // "24:00" is stored as "00:00", both in the cell and as TimeOfDay{0, 0} after the save.
    typeAndEnd(prefs, "24:00");
    EXPECT_EQ(cell(prefs, config::kPrefExpungeAt), "00:00");
    prefs->action(cmd::kPrefSave)->trigger();
    EXPECT_EQ(prefs->statusText(), "Preferences");
    EXPECT_NE(readFileOrEmpty(m_dir.file("ini/wc_prefs.txt")).find("i:Expunge job runs at\nv:00:00\n"),
              std::string::npos);
    EXPECT_EQ(config::preferences().expungeAt, (config::TimeOfDay{0, 0}));
    EXPECT_EQ(m_host.preferencesSaves, 1);
}

TEST_F(EditorsTest, DraggingACameraRowChangesTheLoadOrder)
{
    ASSERT_TRUE(m_editors.OpenGroupEditor(m_group));
    EditorWindow *w = window(WindowKind::GroupSettings);
    enable(w, cmd::kGroupSettingsEnableChange);
    QCoreApplication::processEvents();
    QWidget *viewport = w->list()->viewport();
    // The press starts on row 7 (Yard) and the drop is on row 6 (Gate).
    const QPoint from = w->list()->visualItemRect(w->list()->topLevelItem(7)).center();
    const QPoint to = w->list()->visualItemRect(w->list()->topLevelItem(6)).center();
    mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, from + QPoint(0, -3), Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, to, Qt::LeftButton);
    ASSERT_NE(w->list()->dragImage(), nullptr) << "the row's image follows the pointer";
    EXPECT_TRUE(w->list()->dragImage()->isVisible());
    // The release drops the row and removes the drag image. The rows swap, the host is told once,
    // the group's first camera becomes yard.txt and the group is marked modified.
    mouse(viewport, QEvent::MouseButtonRelease, to, Qt::NoButton);
    EXPECT_EQ(w->list()->dragImage(), nullptr);

    EXPECT_EQ(cell(w, 6, 1), "Yard");
    EXPECT_EQ(cell(w, 7, 1), "Gate");
    EXPECT_EQ(m_host.orderChanges, 1);
    const config::GroupRecord *g = config::GroupSlots::instance().record(m_group);
    EXPECT_EQ(g->cameras[0].templateFile, "yard.txt");
    EXPECT_TRUE(g->modified);
    EXPECT_TRUE(w->action(cmd::kGroupSettingsSave)->isEnabled());

    // A drop on a row that is not a camera changes nothing.
    mouse(viewport, QEvent::MouseButtonPress, to, Qt::LeftButton);
    const QPoint head = w->list()->visualItemRect(w->list()->topLevelItem(0)).center();
    mouse(viewport, QEvent::MouseMove, head, Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, head, Qt::NoButton);
    EXPECT_EQ(cell(w, 6, 1), "Yard");
    EXPECT_EQ(m_host.orderChanges, 1);
}

TEST_F(EditorsTest, ARemovedGroupClosesItsEditor)
{
    ASSERT_TRUE(m_editors.OpenGroupEditor(m_group));
    EditorWindow *w = window(WindowKind::GroupSettings);
    // Removing the group closes its editor and frees its record without asking anything.
    m_editors.groupClosed(m_group);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(m_records.find(WindowKind::GroupSettings, 0)->inUse);
    EXPECT_TRUE(m_prompt.asked().empty());
}

} // namespace
