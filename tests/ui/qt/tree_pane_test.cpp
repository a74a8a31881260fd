// The camera-tree pane on a real desktop (offscreen): groups opened through the group flows
// show as nodes, camera icons and tooltips follow the cameras, the recordings below a camera
// list newest first, relabelling and reordering with their refusals, and the pane's commands
// with their questions.
#include "tests/ui/qt/desktop_fixture.h"

#include "config/group_flows.h"
#include "ui/editors/group_settings_model.h"

#include <QMenuBar>

#include <filesystem>

namespace {

using namespace desktop_test;

// Helpers over DesktopTest: openYard builds and opens a group the way the user does, and the
// others read the pane's nodes and its menu states.
class TreePaneTest : public DesktopTest {
protected:
    // Opens group "Yard" (file yard.txt) with cameras on the picture driver, through the flows
    // as the user's "Open group" does. extraItems go into every template.
    uint32_t openYard(const std::vector<std::string> &names, const std::string &extraItems = {})
    {
        // One 160 x 120 picture is shared by every template; the camera tooltip test later looks
        // for "160 x 120".
        const std::string picture = writePicture("yard.jpg", 160, 120);
        config::GroupRecord group;
        group.name = "Yard";
        group.basePath = m_tmp.path();
        for (const std::string &name : names) {
            const std::string path = m_tmp.file(name + ".txt");
            // A template is pairs of "i:" item names and "v:" values. extraItems goes after Pause,
            // so a test can add items such as a Record folder.
            testing_support::writeFileOrDie(path,
                                            "i:Camera name\nv:" + name + "\ni:Camera driver\nv:" + WH2_PICTURE_DRIVER +
                                                "\ni:Picture file\nv:" + picture + "\ni:Pause\nv:30\n" + extraItems);
            config::GroupCamera camera;
            camera.templateFile = path;
            group.cameras.push_back(camera);
        }
        std::filesystem::create_directories(platform::dataFolder() + "/groups");
        // 0 means success here and from openGroup below. The file goes in the data folder's groups
        // directory because openGroup is given only the file name.
        EXPECT_EQ(config::writeGroupFile(platform::dataFolder() + "/groups/yard.txt", group, 0), 0u);
        // 99 is only a starting value; openGroup writes the group's slot through the pointer, and
        // the tests use that slot as g.
        uint32_t slot = 99;
        EXPECT_EQ(m_application->groups().openGroup("yard.txt", {}, &slot), 0u);
        return slot;
    }

    ui::CameraTree *tree() { return m_desktop->mainWindow()->tree(); }
    // Column-0 texts of the item's direct children, in order; a null item gives an empty list
    // because the loop tests item first.
    QStringList childTexts(QTreeWidgetItem *item)
    {
        QStringList texts;
        for (int i = 0; item && i < item->childCount(); ++i)
            texts << item->child(i)->text(0);
        return texts;
    }
    // updateTreeMenu runs first so the action states match the current selection; at() throws if
    // id has no action.
    bool itemEnabled(uint16_t id)
    {
        m_desktop->updateTreeMenu();
        return m_desktop->mainWindow()->treeMenus().actions.at(id)->isEnabled();
    }
};

TEST_F(TreePaneTest, OpenGroupsShowTheirCamerasAndTheIconsFollowTheCameras)
{
    open();
    startContinuation();
    const uint32_t g = openYard({"Gate", "Door"});
    ASSERT_EQ(childTexts(tree()->root()), QStringList{"Yard"});
    QTreeWidgetItem *group = tree()->groupItem(g);
    EXPECT_EQ(childTexts(group), (QStringList{"Gate", "Door"}));
    const QIcon idle = tree()->cameraItem(g, 0)->icon(0);

    // Camera 0 of the group goes into CamWin 1. The test waits for a frame to reach that CamWin's
    // sink before polling the icon.
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ASSERT_TRUE(runUntil([&] { return m_desktop->sink(1)->presentedCount() > 0; }));
    ASSERT_TRUE(runUntil([&] {
        return tree()->cameraItem(g, 0)->icon(0).cacheKey() ==
               ui::CameraTree::icon(ui::CameraIcon::Streaming).cacheKey();
    })) << "the first good frame's notice turns the icon to streaming";
    // The icon saved before the drop is not the streaming one, so the change came from the camera
    // starting.
    EXPECT_NE(idle.cacheKey(), tree()->cameraItem(g, 0)->icon(0).cacheKey());

    // Tooltips: the camera in its CamWin, the group with its disk space, the root's counts.
    const QString camera = m_desktop->treeTooltip(ui::CameraTree::nodeOfItem(tree()->cameraItem(g, 0)), {});
    // Only fixed parts are checked, with startsWith, contains and endsWith, because the fps value
    // and other fields vary between runs.
    EXPECT_TRUE(camera.startsWith("CW 1\r\n ")) << camera.toStdString();
    EXPECT_TRUE(camera.contains(" fps\r\n ")) << camera.toStdString();
    EXPECT_TRUE(camera.contains("\r\n c: 160 x 120")) << camera.toStdString();
    EXPECT_TRUE(camera.endsWith(" \r\n CW 1  ")) << camera.toStdString();
    // Door, index 1, was never dropped on a CamWin, so its tooltip is empty.
    EXPECT_EQ(m_desktop->treeTooltip(ui::CameraTree::nodeOfItem(tree()->cameraItem(g, 1)), {}), "")
        << "a camera in no CamWin";
    const QString groupTip = m_desktop->treeTooltip(ui::CameraTree::nodeOfItem(group), {});
    // The group tooltip counts Yard's two templates.
    EXPECT_TRUE(groupTip.startsWith(" \r\n Templates in group: 2 \n ")) << groupTip.toStdString();
    EXPECT_TRUE(groupTip.contains(" total")) << groupTip.toStdString();
    const QString root = m_desktop->treeTooltip(ui::CameraTree::nodeOfItem(tree()->root()), {});
    EXPECT_TRUE(root.contains(" Groups: 1 (max. 16)")) << root.toStdString();
}

TEST_F(TreePaneTest, RecordingsBelowACameraAreListedNewestFirst)
{
    open();
    startContinuation();
    // The recording folders are laid out as year/month/day. An empty 2011 branch and a "notayear"
    // folder sit beside 2010; only the two year folders show, newest first.
    const std::string day = m_tmp.path() + "/rec/gate/2010/05/12/";
    std::filesystem::create_directories(day);
    std::filesystem::create_directories(m_tmp.path() + "/rec/gate/2011/01/02");
    std::filesystem::create_directories(m_tmp.path() + "/rec/gate/notayear");
    // The comma runs both calls in the loop body: write an empty file, then grow it to 70000
    // bytes.
    for (const char *name : {"20100512_090000r.whr", "20100512_120000r.whr", "20100512_100000e.whr"})
        testing_support::writeFileOrDie(day + name, ""), std::filesystem::resize_file(day + name, 70000);
    // This fourth file has only a short text body and does not appear in the day's listing below,
    // although its name has the same form.
    testing_support::writeFileOrDie(day + "20100512_130000r.whr", "too small to be a recording");
    // The relative Record folder ends up under m_tmp.path(), as nodePath shows below.
    const uint32_t g = openYard({"Gate"}, "i:Record folder\nv:rec/gate\n");

    QTreeWidgetItem *camera = tree()->cameraItem(g, 0);
    ASSERT_TRUE(camera);
    // Children are read only after their parent is expanded, level by level.
    camera->setExpanded(true);
    EXPECT_EQ(childTexts(camera), (QStringList{"2011", "2010"}));
    // child(1) is 2010, because 2011 is listed first.
    QTreeWidgetItem *year = camera->child(1);
    year->setExpanded(true);
    ASSERT_EQ(childTexts(year), QStringList{"05"});
    year->child(0)->setExpanded(true);
    QTreeWidgetItem *dayItem = year->child(0)->child(0);
    ASSERT_EQ(dayItem->text(0), "12");
    dayItem->setExpanded(true);
    // The names sort by time, newest first. The 'e' file at 10:00 sits between the two 'r' files,
    // so the letter before the extension does not change the order.
    EXPECT_EQ(childTexts(dayItem),
              (QStringList{"20100512_120000r.whr", "20100512_100000e.whr", "20100512_090000r.whr"}));
    QTreeWidgetItem *file = dayItem->child(0);
    EXPECT_EQ(tree()->nodePath(file).toStdString(), m_tmp.path() + "/rec/gate/2010/05/12/20100512_120000r.whr");
    EXPECT_NE(file->icon(0).cacheKey(), dayItem->child(1)->icon(0).cacheKey()) << "an excerpt has its own icon";

    tree()->setCurrentItem(file);
    // With a recording selected, Event log is enabled and Save group is not.
    EXPECT_TRUE(itemEnabled(ui::cmd::kTreeEventLog));
    EXPECT_FALSE(itemEnabled(ui::cmd::kSaveGroup));
    // The recording's tooltip is read off the GUI thread: first a note, then the summaries.
    const auto tip = [&] { return m_desktop->treeTooltip(ui::CameraTree::nodeOfItem(file), tree()->nodePath(file)); };
    // The first call returns the placeholder while the recording is read in the background;
    // runUntil keeps events running until the summaries replace it.
    EXPECT_EQ(tip(), "reading the recording ...");
    ASSERT_TRUE(runUntil([&] { return tip() != "reading the recording ..."; }));
    EXPECT_TRUE(tip().contains("\n\n")) << tip().toStdString();

    // The pane's view items open the recording's windows.
    m_desktop->treeCommand(ui::cmd::kTreeRecordingStats);
    m_desktop->treeCommand(ui::cmd::kTreeEventLog);
    // window(kind, 0) must be non-null and visible after each of the two commands.
    ASSERT_TRUE(m_desktop->views()->window(ui::WindowKind::RecordingStats, 0));
    EXPECT_TRUE(m_desktop->views()->window(ui::WindowKind::RecordingStats, 0)->isVisible());
    ASSERT_TRUE(m_desktop->views()->window(ui::WindowKind::EventLog, 0));
    EXPECT_TRUE(m_desktop->views()->window(ui::WindowKind::EventLog, 0)->isVisible());
    tree()->setCurrentItem(dayItem);
    // With a day node selected, Event stats is disabled.
    EXPECT_FALSE(itemEnabled(ui::cmd::kTreeEventStats)) << "a day is no recording";
}

TEST_F(TreePaneTest, RelabellingKeepsOnlyAllowedNamesAndMarksTheGroup)
{
    open();
    startContinuation();
    const uint32_t g = openYard({"Gate", "Door"});
    // The record comes from the GroupSlots singleton, so the test can clear and read its modified
    // flag directly.
    config::GroupRecord *group = config::GroupSlots::instance().record(g);
    // Cleared after opening, so the checks below see only changes made by renaming.
    group->modified = false;

    // Setting an item's text counts as the user's edit. "#" brings the allowed-characters message,
    // the node goes back to "Yard", and the group stays unmodified.
    tree()->groupItem(g)->setText(0, "Yard #2");
    ASSERT_FALSE(m_prompt.asked().empty());
    EXPECT_EQ(m_prompt.asked().back().text, config::kNameCharactersText);
    EXPECT_EQ(tree()->groupItem(g)->text(0), "Yard") << "the old name stays";
    EXPECT_FALSE(group->modified);

    // A name with a space is allowed; it renames the record and marks the group modified.
    tree()->groupItem(g)->setText(0, "Back yard");
    EXPECT_EQ(group->name, "Back yard");
    EXPECT_TRUE(group->modified);

    // A camera's new name goes into its template file.
    tree()->cameraItem(g, 1)->setText(0, "Side door");
    config::TemplateRecord read;
    ASSERT_EQ(config::readTemplate(m_tmp.file("Door.txt"), false, read), 0u);
    std::string *name = nullptr;
    ASSERT_EQ(config::lookupItem(&read, 0, "Camera name", &name), 0u);
    EXPECT_EQ(*name, "Side door");
    EXPECT_EQ(tree()->cameraItem(g, 1)->text(0), "Side door");
}

TEST_F(TreePaneTest, ReorderIsRefusedWhileLockedOrInUseAndOtherwiseMovesTheCamera)
{
    open();
    startContinuation();
    const uint32_t g = openYard({"Gate", "Door", "Lobby"});
    config::GroupRecord *group = config::GroupSlots::instance().record(g);
    group->modified = false;

    // treeReorder(g, 2, 0) moves the third camera to the front. It is refused first because the
    // order is locked.
    EXPECT_FALSE(m_desktop->treeReorder(g, 2, 0));
    EXPECT_EQ(m_prompt.asked().back().text, "Settings change is not enabled  \r\nEnable from the Edit menu");

    // Unlocking the order is not enough while one of the group's cameras, Door in CamWin 1, is
    // running.
    m_desktop->setTreeOrderUnlocked(true);
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 1), 0u);
    EXPECT_FALSE(m_desktop->treeReorder(g, 2, 0));
    EXPECT_EQ(m_prompt.asked().back().text, "Group Yard has camera template(s) in use  \r\nCannot change camera load "
                                            "order while camera(s) in use  ");
    EXPECT_FALSE(group->modified);

    // With CamWin 1 closed, the move succeeds. rebuildGroup refreshes the nodes, which now read
    // Lobby, Gate, Door.
    m_wiring->cameras().CloseCamera(false, 1);
    ASSERT_TRUE(m_desktop->treeReorder(g, 2, 0));
    tree()->rebuildGroup(g);
    EXPECT_EQ(childTexts(tree()->groupItem(g)), (QStringList{"Lobby", "Gate", "Door"}));
    EXPECT_TRUE(group->modified);

    // Removing the group asks about the unsaved order; Cancel keeps it, No drops the order.
    tree()->setCurrentItem(tree()->groupItem(g));
    // script() queues answers for the next questions, taken in order.
    m_prompt.script(platform::Answer::Cancel);
    m_desktop->treeCommand(ui::cmd::kRemoveGroup);
    EXPECT_EQ(m_prompt.asked().back().text, "Group camera load order was changed but not yet saved  \r\nDo you want "
                                            "to save the changes now? \r\n(No = lose reorder changes) ");
    // After Cancel the group is still open.
    ASSERT_NE(config::GroupSlots::instance().record(g), nullptr);
    // No drops the reorder, and then Yes answers the removal question, which frees the slot.
    m_prompt.script(platform::Answer::No);
    m_prompt.script(platform::Answer::Yes); // "Remove group Yard from Cameras view?"
    m_desktop->treeCommand(ui::cmd::kRemoveGroup);
    EXPECT_EQ(m_prompt.asked().back().text, "Remove group Yard from Cameras view?");
    EXPECT_EQ(config::GroupSlots::instance().record(g), nullptr);
}

TEST_F(TreePaneTest, CommandsAskTheirQuestionsAndActOnTheSelection)
{
    app::Options options;
    options.maxCamWins = 4;
    open(options);
    startContinuation();
    const uint32_t g = openYard({"Gate", "Door"});
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ASSERT_EQ(m_wiring->cameras().dropCamera(2, g, 1), 0u);
    // Waits until record 2, the one for CamWin 2, reports streaming before the menu states are
    // checked.
    ASSERT_TRUE(runUntil([&] { return camera::cameraRecords().record(2)->status.load() == camera::kStatusStream; }));

    // Menu states follow the selection: root, then group, then camera.
    tree()->setCurrentItem(tree()->root());
    EXPECT_FALSE(itemEnabled(ui::cmd::kSaveGroup));
    EXPECT_TRUE(itemEnabled(ui::cmd::kStopAll));
    tree()->setCurrentItem(tree()->groupItem(g));
    EXPECT_TRUE(itemEnabled(ui::cmd::kSaveGroup));
    EXPECT_FALSE(itemEnabled(ui::cmd::kRemoveCamera));
    tree()->setCurrentItem(tree()->cameraItem(g, 1));
    EXPECT_TRUE(itemEnabled(ui::cmd::kCameraStop));
    // Restart is disabled while the camera is running.
    EXPECT_FALSE(itemEnabled(ui::cmd::kCameraRestart));

    // Camera stop from the tree (the CamWin's own question is answered OK), then restart.
    m_prompt.script(platform::Answer::Ok);
    m_desktop->treeCommand(ui::cmd::kCameraStop);
    EXPECT_FALSE(camera::cameraRecords().record(2)->thread);
    EXPECT_TRUE(itemEnabled(ui::cmd::kCameraRestart));

    // Group stop: the question counts the stopped one; No leaves camera 1 running.
    tree()->setCurrentItem(tree()->groupItem(g));
    m_prompt.script(platform::Answer::No);
    m_desktop->treeCommand(ui::cmd::kGroupStop);
    // The question counts both cameras and notes the one stopped. No keeps camera 1's thread.
    EXPECT_EQ(m_prompt.asked().back().text, "There are 2 active cameras (1 of which is stopped)  \r\nStop all active "
                                            "cameras in group Yard?  ");
    EXPECT_TRUE(camera::cameraRecords().record(1)->thread);

    // Remove a camera from the group: it is closed and its node goes; the other keeps its CamWin.
    tree()->setCurrentItem(tree()->cameraItem(g, 0));
    m_prompt.script(platform::Answer::Yes);
    // Yes closes Gate and removes its node. CamWin 1 loses its assignment, and CamWin 2's index
    // moves from 1 to 0 as Door takes Gate's place.
    m_desktop->treeCommand(ui::cmd::kRemoveCamera);
    EXPECT_EQ(m_prompt.asked().back().text,
              "Gate is an active camera  \r\nStop, close and remove this camera from group Yard?  ");
    EXPECT_EQ(childTexts(tree()->groupItem(g)), QStringList{"Door"});
    EXPECT_EQ(m_wiring->cameras().assignment(1).first, -1);
    EXPECT_EQ(m_wiring->cameras().assignment(2), std::make_pair(int32_t(g), int32_t(0)))
        << "the CamWin follows its camera to its new place";

    // Remove the group: changed, so the first question is about the changes.
    tree()->setCurrentItem(tree()->groupItem(g));
    m_prompt.script(platform::Answer::Yes);
    m_prompt.script(platform::Answer::Yes);
    m_desktop->treeCommand(ui::cmd::kRemoveGroup);
    // Two questions are asked: size()-2 holds the one about unsaved changes, and back() holds the
    // one about stopping cameras.
    EXPECT_EQ(
        m_prompt.asked()[m_prompt.asked().size() - 2].text,
        "Group Yard was changed but not yet saved  \r\nDo you want to remove this group and lose changes made?  ");
    EXPECT_EQ(m_prompt.asked().back().text,
              "There is 1 active camera  \r\nStop and close all active cameras in group Yard?  ");
    // The root is empty, the slot is freed, and CamWin 2 is no longer assigned.
    EXPECT_EQ(tree()->root()->childCount(), 0);
    EXPECT_EQ(config::GroupSlots::instance().record(g), nullptr);
    EXPECT_EQ(m_wiring->cameras().assignment(2).first, -1);
}

TEST_F(TreePaneTest, DropsOnCamWinsAndDoubleClicksStartCameras)
{
    app::Options options;
    options.maxCamWins = 4;
    open(options);
    startContinuation();
    const uint32_t g = openYard({"Gate", "Door", "Lobby"});
    // nodeData packs kind, group slot and index; a group node uses -1 as its index.
    const uint32_t gateNode = ui::nodeData({ui::TreeNodeKind::Camera, int32_t(g), 0});
    const uint32_t groupNode = ui::nodeData({ui::TreeNodeKind::Group, int32_t(g), -1});

    // A camera dropped on CamWin 3 starts there; the same camera on another CamWin is refused
    // by the camera side (it is already in use) and stays where it is.
    EXPECT_TRUE(m_desktop->camWinAcceptsNode(3, gateNode));
    // A recording node is not accepted by a CamWin.
    EXPECT_FALSE(m_desktop->camWinAcceptsNode(3, ui::nodeData({ui::TreeNodeKind::Recording, int32_t(g), 0})));
    m_desktop->camWinNodeDropped(3, gateNode);
    EXPECT_EQ(m_wiring->cameras().assignment(3), std::make_pair(int32_t(g), int32_t(0)));
    // The second drop leaves CamWin 4 unassigned (-1), and Gate stays in CamWin 3.
    m_desktop->camWinNodeDropped(4, gateNode);
    EXPECT_EQ(m_wiring->cameras().assignment(4).first, -1);
    EXPECT_EQ(m_desktop->camWinOfCamera(g, 0), 3u);

    // A double click starts a camera in the first free CamWin.
    m_desktop->treeDoubleClicked(ui::CameraTree::nodeOfItem(tree()->cameraItem(g, 2)));
    // CamWin 3 is taken, so the first free one is 1; 0 from camWinOfCamera means no CamWin, as the
    // checks below rely on.
    EXPECT_EQ(m_desktop->camWinOfCamera(g, 2), 1u);

    // The whole group dropped on CamWin 1: the group start gives the rest free CamWins.
    m_desktop->camWinNodeDropped(1, groupNode);
    // Waits up to 20000 ms, and 0 means the group start finished. Gate and Lobby already have
    // CamWins, so only Door is given one.
    ASSERT_EQ(m_wiring->cameras().waitGroupStart(20000), 0u) << "cameras already in CamWins are skipped";
    EXPECT_NE(m_desktop->camWinOfCamera(g, 1), 0u);
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_NE(m_desktop->camWinOfCamera(g, c), 0u) << c;
}

TEST_F(TreePaneTest, EditorsOpenFromTheMenusAndAGroupEditorUnlocksTheOrder)
{
    open();
    startContinuation();
    const uint32_t g = openYard({"Gate", "Door"});
    ui::Editors *editors = m_desktop->editors();
    ASSERT_TRUE(editors);

    m_desktop->mainCommand(ui::cmd::kPreferences);
    EXPECT_TRUE(editors->models().preferences().inUse());
    // A second Preferences command while its editor is in use only shows the already-editing
    // message.
    m_desktop->mainCommand(ui::cmd::kPreferences);
    EXPECT_EQ(m_prompt.asked().back().text, "You are already editing WC preferences");

    tree()->setCurrentItem(tree()->cameraItem(g, 1));
    EXPECT_TRUE(itemEnabled(ui::cmd::kCameraConfiguration));
    // Camera configuration for Door opens camera editor 0.
    m_desktop->treeCommand(ui::cmd::kCameraConfiguration);
    EXPECT_TRUE(editors->models().camera(0).inUse());

    // Reloading a template an editor holds is refused, naming the editor.
    m_desktop->treeCommand(ui::cmd::kReloadCamera);
    EXPECT_EQ(m_prompt.asked().back().text, "Cannot reload this template while it is in use   CFG-A  ");

    // The tree's order follows the group editor's lock.
    EXPECT_FALSE(m_desktop->treeReorder(g, 1, 0));
    tree()->setCurrentItem(tree()->groupItem(g));
    m_desktop->treeCommand(ui::cmd::kGroupSettings);
    ui::GroupSettingsModel &groupEditor = editors->models().group(0);
    ASSERT_TRUE(groupEditor.inUse());
    EXPECT_EQ(groupEditor.groupSlot(), g);
    groupEditor.toggleChangeAllowed();
    EXPECT_TRUE(m_desktop->treeReorder(g, 1, 0));

    // Removing the group (its new order saved first) closes its editor without asking about it.
    m_prompt.script(platform::Answer::Yes); // save the new order
    m_prompt.script(platform::Answer::Yes); // remove the group
    m_desktop->treeCommand(ui::cmd::kRemoveGroup);
    config::GroupRecord saved;
    // Reading the group file back shows Door first, so the move of index 1 to 0 was saved; the
    // group editor is closed too.
    ASSERT_EQ(config::readGroupFile(platform::dataFolder() + "/groups/yard.txt", saved), 0u);
    ASSERT_EQ(saved.cameraCount(), 2u);
    EXPECT_EQ(saved.cameras[0].templateFile, m_tmp.file("Door.txt")) << "the order was saved";
    EXPECT_FALSE(groupEditor.inUse());
    EXPECT_EQ(config::GroupSlots::instance().record(g), nullptr);
}

} // namespace
