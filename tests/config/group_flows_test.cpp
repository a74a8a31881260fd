/*
 * Checks GroupFlows, which opens, saves and extends camera groups, writes the list of open groups,
 * and asks its questions through a prompt and a file chooser. The fixture points the data folder
 * at a temporary directory with groups, templates and ini subfolders. It empties the process-wide
 * GroupSlots and TemplateSlots singletons before and after each test, so slots never leak between
 * tests. ScriptedPrompt records every question and file dialog and answers from its script. The
 * rows and comments here take an unscripted question to be answered with its default, and an
 * unscripted dialog to be cancelled. RecordingTree stands in for the camera tree, logging each
 * call as text so tests can compare the exact order and node data.
 */
#include "config/group_flows.h"

#include "config/preferences.h"
#include "config/templates.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <filesystem>
#include <sys/stat.h>

namespace {

using config::GroupFlows;
using config::GroupRecord;
using config::SaveMode;
using platform::Answer;
using platform::Buttons;
using platform::FileChoice;
using platform::Icon;
using testing_support::readFileOrEmpty;
using testing_support::ScriptedPrompt;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

// The camera tree, recorded; any call can be made to fail.
class RecordingTree final : public config::GroupTreeView {
public:
    // Returning false when failGroupNode is set drives the open into its kTreeFailed path.
    bool addGroupNode(uint32_t groupSlot, std::string_view name, uint32_t nodeData) override
    {
        calls.push_back("group " + std::to_string(groupSlot) + " " + std::string(name) + " " + hex(nodeData));
        return !failGroupNode;
    }
    // Failing here lets a test check that a camera that cannot be shown stays loaded.
    bool addCameraNode(uint32_t groupSlot, uint32_t cameraIndex, std::string_view label, uint32_t nodeData) override
    {
        calls.push_back("camera " + std::to_string(groupSlot) + "/" + std::to_string(cameraIndex) + " " +
                        std::string(label) + " " + hex(nodeData));
        return !failCameraNodes;
    }
    bool removeGroup(uint32_t groupSlot) override
    {
        calls.push_back("remove " + std::to_string(groupSlot));
        return true;
    }
    bool repaint() override
    {
        ++repaints;
        return true;
    }

    // Node data is printed as six zero-padded hex digits, e.g. 0x101 becomes "000101", so expected
    // call strings stay fixed-width.
    static std::string hex(uint32_t v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%06x", v);
        return text;
    }

    std::vector<std::string> calls;
    int repaints = 0;
    bool failGroupNode = false;
    bool failCameraNodes = false;
};

class GroupFlowsTest : public testing::Test {
protected:
    // Both slot tables are singletons that outlive the fixture, so they are released here and
    // again in TearDown.
    void SetUp() override
    {
        platform::setDataFolder(m_dir.path());
        for (const char *sub : {"groups", "templates", "ini"})
            std::filesystem::create_directory(m_dir.file(sub));
        config::GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
    }
    void TearDown() override
    {
        config::GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
        platform::setDataFolder("");
    }

    // A minimal template: each "i:" item line is followed by its "v:" value line.
    void writeTemplate(const std::string &name, const std::string &cameraName)
    {
        writeFileOrDie(m_dir.file("templates/" + name), "i:Camera name\nv:" + cameraName + "\ni:Port\nv:80\n");
    }
    // A template whose password was scrambled by another installation.
    void writeForeignTemplate(const std::string &name)
    {
        // The password carries another basis's tag, so reading this template yields a credential
        // mismatch.
        writeFileOrDie(m_dir.file("templates/" + name), "i:Camera name\nv:Foreign\ni:Password\nv:$WHU1$QUJDREVGR0g=\n");
    }
    std::string groupPath(const std::string &name) const { return m_dir.file("groups/" + name); }
    // Every group made here is named Front; extra header lines go before the "t:" camera lines.
    void writeGroup(const std::string &name, const std::string &cameras, const std::string &extra = "")
    {
        writeFileOrDie(groupPath(name), "f:\ni:00000000000000aa\nn:Front\n" + extra + cameras);
    }
    GroupRecord *group(uint32_t slot) { return config::GroupSlots::instance().record(slot); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &asked : m_prompt.asked())
            out.push_back(asked.text);
        return out;
    }
    // slot starts at 99 so a failed open is visible. EXPECT rather than ASSERT lets the test go
    // on, and 99 is then returned.
    uint32_t open(const std::string &name, const std::string &camWins = "")
    {
        uint32_t slot = 99;
        EXPECT_EQ(m_flows.openGroup(name, camWins, &slot), 0u);
        return slot;
    }

    TempDir m_dir;
    ScriptedPrompt m_prompt;
    RecordingTree m_tree;
    // Declared after m_prompt and m_tree, so both exist before GroupFlows binds to them. The
    // chooser lambda forwards to the prompt so that dialogs are recorded.
    GroupFlows m_flows{m_prompt, m_tree,
                       [this](platform::FileDialog kind, std::string_view title, std::string_view subFolder) {
                           return m_prompt.chooseFile(kind, title, subFolder);
                       },
                       4};
};

// Builds the OK/Cancel text for a failed template, with rc printed in decimal and hex; rc 2 gives
// "rc= 2 (0x2)".
std::string failedTemplateText(const std::string &file, uint32_t rc)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Group (Front) open of this camera template failed rc= %d (0x%X) \r\n\r\n%s\r\n\r\n Pick OK to not "
                  "load (skip) this template this time\r\n Pick CANCEL to remove this camera template filename from "
                  "the group\r\n\r\nIf you pick CANCEL to remove the template, you must follow up by saving the group ",
                  static_cast<int>(rc), rc, file.c_str());
    return text;
}

// Besides the window wishes, the expected tree labels show '#' turned into '_' ("Gate #2" becomes
// "Gate _2").
TEST_F(GroupFlowsTest, OpenLoadsCamerasIntoTheTreeWithTheirWishedWindows)
{
    writeTemplate("gate.txt", "Gate #2");
    writeTemplate("yard.txt", "Yard");
    writeTemplate("side.txt", "Side");
    // Backslashes written by hand are used as slashes.
    std::filesystem::create_directory(m_dir.file("templates/sub"));
    writeTemplate("sub/back.txt", "Back");
    writeGroup("front.txt", "t:gate.txt\nt:yard.txt\nt:side.txt\nt:sub\\back.txt\n", "x:5000\n");

    // Four windows: 3 and 4 are wished; 3 twice (first come first served); 9 does not exist.
    const uint32_t slot = open("front.txt", "*cw=4:3,3,9,4");
    EXPECT_TRUE(m_prompt.asked().empty()) << m_prompt.asked()[0].text;
    // With "*cw=4:3,3,9,4", camera 0 takes window 3, camera 1 asks for 3 again and gets 0, camera
    // 2 asks for the nonexistent 9 and gets 0, and camera 3 takes 4, giving {3, 0, 0, 4}.
    GroupRecord *g = group(slot);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->keepDays, 0u);
    EXPECT_FALSE(g->modified);
    ASSERT_EQ(g->cameraCount(), 4u);
    EXPECT_EQ(g->cameras[3].templateFile, "sub/back.txt");
    std::vector<uint32_t> windows;
    for (const auto &camera : g->cameras) {
        EXPECT_NE(camera.templateSlot, config::kNoTemplateSlot);
        windows.push_back(camera.camWin);
    }
    EXPECT_EQ(windows, (std::vector<uint32_t>{3, 0, 0, 4}));
    EXPECT_EQ(g->camWinOfTemplate(g->cameras[3].templateSlot), 4u);
    ASSERT_EQ(m_tree.calls.size(), 5u);
    EXPECT_EQ(m_tree.calls[0], "group 0 Front 000101");
    EXPECT_EQ(m_tree.calls[1], "camera 0/0 Gate _2 010102");
    EXPECT_EQ(m_tree.calls[4], "camera 0/3 Back 040102");
}

// The file name is compared without case, so "FRONT.txt" finds front.txt and returns its slot.
// bad.txt has two n: lines and fails to parse with 9101, and a missing file reports errno 2.
TEST_F(GroupFlowsTest, OpenRefusals)
{
    writeGroup("front.txt", "");
    writeFileOrDie(groupPath("bad.txt"), "f:\ni:1\nn:A\nn:B\n");
    const uint32_t slot = open("front.txt");

    uint32_t again = 99;
    EXPECT_EQ(m_flows.openGroup("FRONT.txt", "", &again), config::kGroupAlreadyOpen);
    EXPECT_EQ(again, slot);
    EXPECT_EQ(m_flows.openGroup(groupPath("bad.txt")), 9101u);
    EXPECT_EQ(m_flows.openGroup("missing.txt"), 2u);
    // An empty name opens the chooser, which is cancelled because nothing is scripted for it.
    EXPECT_EQ(m_flows.openGroup(""), config::kFlowCancelled) << "the dialog is cancelled";
    ASSERT_EQ(m_prompt.filesAsked().size(), 1u);
    EXPECT_EQ(m_prompt.filesAsked()[0].title, "Open camera group");
    EXPECT_EQ(m_prompt.filesAsked()[0].startFolder, "groups");

    ASSERT_EQ(m_prompt.asked().size(), 3u);
    EXPECT_EQ(m_prompt.asked()[0].text, "This group is already open at slot 0  \r\n\r\nFRONT.txt");
    EXPECT_EQ(m_prompt.asked()[0].icon, Icon::Information);
    // The message shows the bare file name even though the open was given a full path.
    EXPECT_EQ(m_prompt.asked()[1].text, "Group parse failed (rc= 9101) \r\n\r\nbad.txt");
    EXPECT_EQ(m_prompt.asked()[2].text, "Group parse failed (rc= 2) \r\n\r\nmissing.txt");
    EXPECT_EQ(config::GroupSlots::instance().openCount(), 1u) << "failed opens give their slot back";
}

// Fills every one of kGroupSlots so the next open finds none free.
TEST_F(GroupFlowsTest, NoMoreGroupSlots)
{
    for (uint32_t i = 0; i < config::kGroupSlots; ++i) {
        writeGroup("g" + std::to_string(i) + ".txt", "");
        open("g" + std::to_string(i) + ".txt");
    }
    writeGroup("last.txt", "");
    EXPECT_EQ(m_flows.openGroup("last.txt"), config::kNoGroupSlot);
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text, "No more group slots are available  ");
}

// The p: base path is created with its missing parent folders. When a regular file stands in the
// way, rc 3 is reported and the group still opens.
TEST_F(GroupFlowsTest, BasePathIsCreatedOrReportedAndTheGroupOpensAnyway)
{
    writeGroup("made.txt", "", "p:" + m_dir.file("rec/front/deep") + "\n");
    open("made.txt");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.file("rec/front/deep")));
    EXPECT_TRUE(m_prompt.asked().empty());

    writeFileOrDie(m_dir.file("plainfile"), "x");
    const std::string blocked = m_dir.file("plainfile/sub");
    writeFileOrDie(groupPath("blocked.txt"), "f:\ni:1\nn:Yard\np:" + blocked + "\n");
    const uint32_t slot = open("blocked.txt");
    ASSERT_NE(group(slot), nullptr);
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text, "Group: \"Yard\" (file: \"blocked.txt\") \r\n\r\nBase path for recordings: \"" +
                                            blocked + "\"   \r\n\r\ncannot be created (rc= 3)");
}

// Read-only comes either from an "RO_" name prefix or from file permissions; the later save test
// shows that lower-case "ro_" counts too.
TEST_F(GroupFlowsTest, ReadOnlyGroupsByPrefixOrAttribute)
{
    writeGroup("RO_front.txt", "");
    writeGroup("locked.txt", "");
    writeGroup("plain.txt", "");
    ASSERT_EQ(chmod(groupPath("locked.txt").c_str(), 0444), 0);
    EXPECT_TRUE(group(open("RO_front.txt"))->readOnly());
    EXPECT_TRUE(group(open("locked.txt"))->readOnly());
    EXPECT_FALSE(group(open("plain.txt"))->readOnly());
}

// A failing group node aborts the whole open and releases its slot and templates. Failing camera
// nodes only give a warning per camera.
TEST_F(GroupFlowsTest, TreeFailures)
{
    writeTemplate("gate.txt", "Gate");
    writeGroup("front.txt", "t:gate.txt\n");

    m_tree.failGroupNode = true;
    EXPECT_EQ(m_flows.openGroup("front.txt"), config::kTreeFailed);
    EXPECT_EQ(config::GroupSlots::instance().openCount(), 0u) << "the slot is closed";
    EXPECT_EQ(config::TemplateSlots::instance().loadedCount(), 0u) << "and no template was loaded";

    m_tree.failGroupNode = false;
    m_tree.failCameraNodes = true;
    const uint32_t slot = open("front.txt");
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text,
              "Camera template failed to add to the TV \r\n\r\ngate.txt\r\n\r\nOK to continue  ");
    EXPECT_EQ(m_prompt.asked()[0].icon, Icon::Warning);
    EXPECT_NE(group(slot)->cameras[0].templateSlot, config::kNoTemplateSlot) << "the camera stays loaded";
}

// The answers to a failing template: skip it this time, or take it out of the group.
struct FailureCase {
    const char *name;
    bool foreign; // credential mismatch question (else the OK / Cancel one)
    Answer answer;
    bool removed;
    bool loaded; // the template ends up loaded (Try Again with blank credentials)
};

// Combines the fixture with a table parameter so each answer runs against fresh slots and files.
class TemplateFailureTable : public GroupFlowsTest, public testing::WithParamInterface<FailureCase> {};

// Without the foreign template, yard.txt is never written, so its open fails with errno 2 and asks
// the OK/Cancel question.
TEST_P(TemplateFailureTable, AnswerDecides)
{
    const FailureCase &c = GetParam();
    writeTemplate("gate.txt", "Gate");
    writeTemplate("side.txt", "Side");
    if (c.foreign)
        writeForeignTemplate("yard.txt");
    writeGroup("front.txt", "t:gate.txt\nt:yard.txt\nt:side.txt\n");
    m_prompt.script(c.answer);

    const uint32_t slot = open("front.txt", "*cw=3:1,2,3");
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    const auto &asked = m_prompt.asked()[0];
    if (c.foreign) {
        // Reading the template again yields the same rc, which the expected mismatch text is built
        // from.
        config::TemplateRecord probe;
        const uint32_t rc = config::readTemplate("yard.txt", false, probe);
        ASSERT_TRUE(config::isCredentialMismatch(rc));
        EXPECT_EQ(asked.text,
                  config::credentialMismatchText(rc) +
                      "Group (Front) open of this camera template failed rc= 120 (0x78) \r\n\r\nyard.txt\r\n\r\n Pick "
                      "CANCEL to remove this camera template filename from the group\r\n Pick TRY AGAIN to load the "
                      "camera template again, but with user and password set to blank  \r\n Pick CONTINUE to not load "
                      "this template this time\r\n\r\nIf you pick CANCEL to remove the template, you must follow up by "
                      "saving the group ");
        EXPECT_EQ(asked.buttons, Buttons::CancelTryContinue);
        EXPECT_EQ(asked.defaultAnswer, Answer::Continue) << "a prompt without a screen keeps the camera";
    } else {
        EXPECT_EQ(asked.text, failedTemplateText("yard.txt", 2));
        EXPECT_EQ(asked.buttons, Buttons::OkCancel);
        EXPECT_EQ(asked.defaultAnswer, Answer::Ok);
    }

    GroupRecord *g = group(slot);
    std::vector<std::string> files;
    std::vector<uint32_t> windows;
    for (const auto &camera : g->cameras) {
        files.push_back(camera.templateFile);
        windows.push_back(camera.camWin);
    }
    // Only removing a camera marks the group modified, because the group file must then be saved
    // again.
    EXPECT_EQ(g->modified, c.removed);
    if (c.removed) {
        // The later camera moves up and keeps its own wish; the removed camera's wish is dropped.
        EXPECT_EQ(files, (std::vector<std::string>{"gate.txt", "side.txt"}));
        EXPECT_EQ(windows, (std::vector<uint32_t>{1, 3}));
        EXPECT_GE(m_tree.repaints, 1);
    } else {
        EXPECT_EQ(files, (std::vector<std::string>{"gate.txt", "yard.txt", "side.txt"}));
        EXPECT_EQ(g->cameras[1].templateSlot != config::kNoTemplateSlot, c.loaded);
        // A skipped camera keeps its CamWin for when its template loads.
        EXPECT_EQ(windows, (std::vector<uint32_t>{1, 2, 3}));
    }
    // Try Again reloads the template with the credentials blanked, so its Password value is empty.
    if (c.loaded) {
        std::string *password = nullptr;
        ASSERT_EQ(config::lookupItem(config::TemplateSlots::instance().record(g->cameras[1].templateSlot), 0,
                                     "Password", &password),
                  0u);
        EXPECT_EQ(*password, "");
    }
}

// Each row pairs one answer with its outcome: removed means the camera leaves the group, loaded
// means its template ends up in a slot.
INSTANTIATE_TEST_SUITE_P(Answers, TemplateFailureTable,
                         testing::Values(FailureCase{"missing_ok_skips", false, Answer::Ok, false, false},
                                         FailureCase{"missing_cancel_removes", false, Answer::Cancel, true, false},
                                         FailureCase{"mismatch_continue_skips", true, Answer::Continue, false, false},
                                         FailureCase{"mismatch_cancel_removes", true, Answer::Cancel, true, false},
                                         FailureCase{"mismatch_try_again_blanks", true, Answer::TryAgain, false, true}),
                         [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// "i:0" gets a fresh non-zero identifier at open. A plain save keeps it, and the file is rewritten
// in the fixed order f, i, n, p, x, t, with the comment line dropped and the identifier as 16 hex
// digits.
TEST_F(GroupFlowsTest, PlainSaveKeepsTheIdentifierSaveAsRenewsIt)
{
    writeTemplate("gate.txt", "Gate");
    writeFileOrDie(groupPath("front.txt"), "f:\ni:0\nn:Front\nt:gate.txt\n# comment\n");
    const uint32_t slot = open("front.txt");
    const uint64_t given = group(slot)->identifier;
    ASSERT_NE(given, 0u);

    group(slot)->modified = true;
    ASSERT_EQ(m_flows.saveGroup(slot, SaveMode::Save), 0u);
    EXPECT_FALSE(group(slot)->modified);
    char id[17];
    std::snprintf(id, sizeof id, "%016" PRIx64, given);
    EXPECT_EQ(readFileOrEmpty(groupPath("front.txt")), std::string("f:\ni:") + id + "\nn:Front\np:\nx:0\nt:gate.txt\n");

    m_prompt.scriptFile({FileChoice::Result::Chosen, groupPath("copy.txt")});
    // Taken before Save As, so a renewed identifier of at least this value shows it comes from the
    // current file time.
    const uint64_t before = platform::fileTimeNow();
    ASSERT_EQ(m_flows.saveGroup(slot, SaveMode::SaveAs), 0u);
    ASSERT_EQ(m_prompt.filesAsked().size(), 1u);
    EXPECT_EQ(m_prompt.filesAsked()[0].title, "Save group Front as");
    EXPECT_EQ(m_prompt.filesAsked()[0].startFolder, "groups");
    EXPECT_EQ(m_prompt.filesAsked()[0].kind, platform::FileDialog::Save);
    EXPECT_GE(group(slot)->identifier, before);
    EXPECT_EQ(group(slot)->fileName, groupPath("copy.txt"));
    GroupRecord copy;
    ASSERT_EQ(config::readGroupFile(groupPath("copy.txt"), copy), 0u);
    EXPECT_EQ(copy.identifier, group(slot)->identifier);
    EXPECT_NE(copy.identifier, given);
    EXPECT_TRUE(m_prompt.asked().empty());
}

// Save As to the same name, compared without case, is refused. An existing file raises an
// overwrite question that defaults to No, and No leaves that file untouched.
TEST_F(GroupFlowsTest, SaveAsRefusalsAndTheOverwriteQuestion)
{
    writeGroup("front.txt", "");
    writeGroup("other.txt", "");
    const std::string other = readFileOrEmpty(groupPath("other.txt"));
    const uint32_t slot = open("front.txt");

    m_prompt.scriptFile({FileChoice::Result::Chosen, groupPath("FRONT.TXT")});
    EXPECT_EQ(m_flows.saveGroup(slot, SaveMode::SaveAs), config::kSameNameRefused);

    m_prompt.scriptFile({FileChoice::Result::Chosen, groupPath("other.txt")});
    m_prompt.script(Answer::No);
    EXPECT_EQ(m_flows.saveGroup(slot, SaveMode::SaveAs), config::kFlowCancelled);
    EXPECT_EQ(readFileOrEmpty(groupPath("other.txt")), other);

    m_prompt.scriptFile({FileChoice::Result::Chosen, groupPath("other.txt")});
    m_prompt.script(Answer::Yes);
    EXPECT_EQ(m_flows.saveGroup(slot, SaveMode::SaveAs), 0u);
    EXPECT_NE(readFileOrEmpty(groupPath("other.txt")), other);

    // With no chosen file scripted, the dialog is cancelled.
    EXPECT_EQ(m_flows.saveGroup(slot, SaveMode::SaveAs), config::kFlowCancelled) << "dialog cancelled";

    ASSERT_EQ(m_prompt.asked().size(), 3u);
    EXPECT_EQ(m_prompt.asked()[0].text, "Save as requires a filename different from the current filename \r\nSave-as "
                                        "again using a different path or filename ");
    EXPECT_EQ(m_prompt.asked()[1].text, groupPath("other.txt") + "\r\n\r\nThis group file exists, overwrite?  ");
    EXPECT_EQ(m_prompt.asked()[1].buttons, Buttons::YesNo);
    EXPECT_EQ(m_prompt.asked()[1].defaultAnswer, Answer::No);
}

// A read-only group is refused without writing and suggests Save As instead.
TEST_F(GroupFlowsTest, ReadOnlyRefusedAndFailedWriteReported)
{
    writeGroup("ro_front.txt", "");
    const uint32_t ro = open("ro_front.txt");
    const std::string before = readFileOrEmpty(groupPath("ro_front.txt"));
    EXPECT_EQ(m_flows.saveGroup(ro, SaveMode::Save), config::kGroupReadOnlyRefused);
    EXPECT_EQ(readFileOrEmpty(groupPath("ro_front.txt")), before);

    writeGroup("front.txt", "");
    const uint32_t slot = open("front.txt");
    group(slot)->name = "Renamed";
    const std::string old = readFileOrEmpty(groupPath("front.txt"));
    // Makes writes fail with ENOSPC after 12 bytes. It is reset right after the save so later file
    // reads and TearDown work normally.
    platform::failWritesAfterForTests(12, ENOSPC);
    const uint32_t rc = m_flows.saveGroup(slot, SaveMode::Save);
    platform::failWritesAfterForTests(SIZE_MAX, 0);
    EXPECT_EQ(rc, static_cast<uint32_t>(ENOSPC));
    // The failed write leaves the previous file contents in place rather than a partial group
    // file.
    EXPECT_EQ(readFileOrEmpty(groupPath("front.txt")), old) << "the old file is untouched";

    ASSERT_EQ(m_prompt.asked().size(), 2u);
    EXPECT_EQ(m_prompt.asked()[0].text, "ro_front.txt\r\n\r\nThis group file is read-only \r\nSave as another file");
    EXPECT_EQ(m_prompt.asked()[0].icon, Icon::Information);
    // errno 28 is ENOSPC on Linux.
    EXPECT_EQ(m_prompt.asked()[1].text, "front.txt\r\n\r\nThis group file save failed, errno= 28 ");
}

// A template can only go to an open group's node. Camera nodes and unopened slots both give 87
// with different messages, and templates named with the ro_wht_ prefix give 5.
TEST_F(GroupFlowsTest, AddTemplateToGroup)
{
    writeTemplate("gate.txt", "Gate");
    writeTemplate("RO_WHT_hidden.txt", "Hidden");
    writeForeignTemplate("yard.txt");
    writeGroup("front.txt", "");
    const uint32_t slot = open("front.txt");
    const uint32_t node = config::groupNodeData(slot);
    m_tree.calls.clear();

    EXPECT_EQ(m_flows.addTemplateToGroup("RO_WHT_hidden.txt", node), 5u);
    EXPECT_EQ(m_flows.addTemplateToGroup("gate.txt", config::cameraNodeData(slot, 0)), 87u);
    EXPECT_EQ(m_flows.addTemplateToGroup("gate.txt", config::groupNodeData(7)), 87u);
    // A failed chooser shows "Camera template open failed", while a cancelled one shows nothing.
    m_prompt.scriptFile({FileChoice::Result::Failed, ""});
    EXPECT_EQ(m_flows.addTemplateToGroup("", node), config::kFlowCancelled);
    EXPECT_EQ(m_flows.addTemplateToGroup("", node), config::kFlowCancelled) << "cancelled dialog: nothing shown";
    // A foreign template asks Retry/Cancel, and Cancel returns the mismatch result and leaves the
    // group unchanged.
    m_prompt.script(Answer::Cancel);
    EXPECT_TRUE(config::isCredentialMismatch(m_flows.addTemplateToGroup("yard.txt", node)));
    EXPECT_EQ(group(slot)->cameraCount(), 0u);
    EXPECT_FALSE(group(slot)->modified);

    // A chosen template is stored under its full path with no window, and the group becomes
    // modified.
    m_prompt.scriptFile({FileChoice::Result::Chosen, m_dir.file("templates/gate.txt")});
    ASSERT_EQ(m_flows.addTemplateToGroup("", node), 0u);
    ASSERT_EQ(group(slot)->cameraCount(), 1u);
    EXPECT_EQ(group(slot)->cameras[0].templateFile, m_dir.file("templates/gate.txt"));
    EXPECT_EQ(group(slot)->cameras[0].camWin, 0u) << "no window until the user assigns one";
    EXPECT_TRUE(group(slot)->modified);
    ASSERT_EQ(m_tree.calls.size(), 1u);
    EXPECT_EQ(m_tree.calls[0], "camera 0/0 Gate 010102");

    // Five questions in all: the three refusals, the failed chooser and the mismatch; the
    // cancelled chooser adds none.
    const std::vector<std::string> shown = texts();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0], "ro_wht_* templates cannot be added to a group \r\n\r\nRO_WHT_hidden.txt");
    EXPECT_EQ(shown[1], "Select a group before loading a camera  ");
    EXPECT_EQ(shown[2], "tvGroup is not allocated");
    EXPECT_EQ(shown[3], "Camera template open failed  ");
    EXPECT_EQ(m_prompt.asked()[4].buttons, Buttons::RetryCancel);
    // Each of the three calls with an empty name opened the chooser.
    ASSERT_EQ(m_prompt.filesAsked().size(), 3u);
    EXPECT_EQ(m_prompt.filesAsked()[0].title, "Add camera template to group");
    EXPECT_EQ(m_prompt.filesAsked()[0].startFolder, "templates");
}

// All kCamerasPerGroup cameras use the same template, so they share one template slot whose use
// count reaches 25.
TEST_F(GroupFlowsTest, AGroupHoldsAtMost25Cameras)
{
    writeTemplate("gate.txt", "Gate");
    std::string cameras;
    for (uint32_t i = 0; i < config::kCamerasPerGroup; ++i)
        cameras += "t:gate.txt\n";
    writeGroup("front.txt", cameras);
    const uint32_t slot = open("front.txt");
    EXPECT_EQ(m_flows.addTemplateToGroup("gate.txt", config::groupNodeData(slot)), config::kGroupFull);
    EXPECT_EQ(group(slot)->cameraCount(), config::kCamerasPerGroup);
    EXPECT_EQ(config::TemplateSlots::instance().record(group(slot)->cameras[0].templateSlot)->inUse, 25);
    EXPECT_EQ(m_flows.closeGroup(slot), 0u);
    EXPECT_EQ(config::TemplateSlots::instance().loadedCount(), 0u) << "closing releases every use";
}

// The open-groups list holds a "*cw=" line of window wishes before each file name, and it is
// written even when there is nothing to ask.
TEST_F(GroupFlowsTest, SaveAtExitQuestions)
{
    writeGroup("a.txt", "");
    writeGroup("b.txt", "");
    const uint32_t a = open("a.txt");
    const uint32_t b = open("b.txt");
    const std::string openGroups = m_dir.file("ini/open_groups.txt");

    // Nothing modified: no question, the list is written.
    EXPECT_TRUE(m_flows.saveAtExit());
    EXPECT_TRUE(m_prompt.asked().empty());
    EXPECT_EQ(readFileOrEmpty(openGroups), "*cw=0:\na.txt\n*cw=0:\nb.txt\n");
    std::filesystem::remove(openGroups);

    group(a)->name = "Changed";
    group(a)->modified = true;
    m_prompt.script(Answer::Cancel);
    EXPECT_FALSE(m_flows.saveAtExit());
    EXPECT_FALSE(std::filesystem::exists(openGroups)) << "a cancelled close writes nothing";
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text,
              "There is 1 unsaved group.  Save it now?  \r\n\r\n\tYes to save\r\n\tNo to lose "
              "changes\r\n\tor Cancel exit");
    EXPECT_EQ(m_prompt.asked()[0].buttons, Buttons::YesNoCancel);
    EXPECT_EQ(m_prompt.asked()[0].defaultAnswer, Answer::Cancel);

    // With two modified groups, No to the first question leads to a last-chance question whose
    // default is Cancel, and Cancel there aborts the exit.
    group(b)->modified = true;
    m_prompt.script(Answer::No);
    m_prompt.script(Answer::Cancel);
    EXPECT_FALSE(m_flows.saveAtExit());
    ASSERT_EQ(m_prompt.asked().size(), 3u);
    EXPECT_EQ(m_prompt.asked()[1].text, "There are 2 unsaved groups.  Save them now?  \r\n\r\n\tYes to save\r\n\tNo to "
                                        "lose changes\r\n\tor Cancel exit");
    EXPECT_EQ(m_prompt.asked()[2].text, "Last chance:  Yes to save, No to lose changes, or Cancel exit");
    EXPECT_EQ(m_prompt.asked()[2].defaultAnswer, Answer::Cancel);

    // No, then Yes at the last chance: both groups are saved.
    m_prompt.script(Answer::No);
    m_prompt.script(Answer::Yes);
    EXPECT_TRUE(m_flows.saveAtExit());
    EXPECT_FALSE(group(a)->modified);
    EXPECT_FALSE(group(b)->modified);
    GroupRecord saved;
    ASSERT_EQ(config::readGroupFile(groupPath("a.txt"), saved), 0u);
    EXPECT_EQ(saved.name, "Changed");
    EXPECT_TRUE(std::filesystem::exists(openGroups));

    // The clean-up does nothing more once the ordinary close has run.
    group(a)->name = "Later";
    group(a)->modified = true;
    m_flows.saveAtExitCleanup();
    ASSERT_EQ(config::readGroupFile(groupPath("a.txt"), saved), 0u);
    EXPECT_EQ(saved.name, "Changed");
}

// Answering No to both questions keeps the old file on disk but still writes the list.
TEST_F(GroupFlowsTest, SaveAtExitNoLosesChanges)
{
    writeGroup("a.txt", "");
    const std::string before = readFileOrEmpty(groupPath("a.txt"));
    const uint32_t a = open("a.txt");
    group(a)->name = "Changed";
    group(a)->modified = true;
    m_prompt.script(Answer::No);
    m_prompt.script(Answer::No);
    EXPECT_TRUE(m_flows.saveAtExit());
    EXPECT_EQ(readFileOrEmpty(groupPath("a.txt")), before);
    EXPECT_EQ(readFileOrEmpty(m_dir.file("ini/open_groups.txt")), "*cw=0:\na.txt\n");
}

// The cleanup saves without asking, and only on its first call in a run.
TEST_F(GroupFlowsTest, CleanupSavesWithoutAskingOncePerRun)
{
    writeGroup("a.txt", "");
    const uint32_t a = open("a.txt");
    group(a)->name = "Changed";
    group(a)->modified = true;
    m_flows.saveAtExitCleanup();
    EXPECT_TRUE(m_prompt.asked().empty());
    GroupRecord saved;
    ASSERT_EQ(config::readGroupFile(groupPath("a.txt"), saved), 0u);
    EXPECT_EQ(saved.name, "Changed");
    EXPECT_EQ(readFileOrEmpty(m_dir.file("ini/open_groups.txt")), "*cw=0:\na.txt\n");

    group(a)->name = "Again";
    group(a)->modified = true;
    m_flows.saveAtExitCleanup();
    ASSERT_EQ(config::readGroupFile(groupPath("a.txt"), saved), 0u);
    EXPECT_EQ(saved.name, "Changed");
}

// The list must keep each camera's window wish even when its template did not load, and reopening
// restores groups in list order.
TEST_F(GroupFlowsTest, OpenGroupsRoundTrip)
{
    writeTemplate("gate.txt", "Gate");
    writeTemplate("yard.txt", "Yard");
    writeGroup("front.txt", "t:gate.txt\nt:yard.txt\n");
    writeFileOrDie(groupPath("back.txt"), "f:\ni:1\nn:Back\nt:missing.txt\nt:yard.txt\n");
    open("front.txt", "*cw=2:1,3");
    open("back.txt", "*cw=2:2,4"); // its first template is skipped (OK, the default)
    // A group never saved is not listed.
    const uint32_t fresh = *config::GroupSlots::instance().claim();
    config::GroupSlots::instance().install(fresh, std::make_unique<GroupRecord>());

    ASSERT_EQ(m_flows.writeOpenGroups(), 0u);
    const std::string path = m_dir.file("ini/open_groups.txt");
    // The camera whose template did not load keeps its CamWin for when it loads.
    EXPECT_EQ(readFileOrEmpty(path), "*cw=2:1,3\nfront.txt\n*cw=2:2,4\nback.txt\n");
    // The list is written with owner-only read and write permissions (0600).
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    for (uint32_t slot = 0; slot < config::kGroupSlots; ++slot)
        m_flows.closeGroup(slot);
    ASSERT_EQ(config::TemplateSlots::instance().loadedCount(), 0u);
    ASSERT_EQ(m_flows.openListedGroups(), 0u);
    ASSERT_EQ(config::GroupSlots::instance().openCount(), 2u);
    EXPECT_EQ(group(0)->fileName, "front.txt");
    EXPECT_EQ(group(0)->cameras[0].camWin, 1u);
    EXPECT_EQ(group(0)->cameras[1].camWin, 3u);
    EXPECT_EQ(group(1)->fileName, "back.txt");
    EXPECT_EQ(group(1)->cameras[1].camWin, 4u) << "the skipped camera kept its place";
    EXPECT_EQ(group(1)->cameras[0].camWin, 2u) << "and its own CamWin";
    // The failed template's result, 2, is kept on the camera so the skip can be told apart from a
    // load.
    EXPECT_EQ(group(1)->cameras[0].templateResult, 2u);
    EXPECT_EQ(m_flows.writeOpenGroups(), 0u);
    EXPECT_EQ(readFileOrEmpty(path), "*cw=2:1,3\nfront.txt\n*cw=2:2,4\nback.txt\n");

    // Once its template is there, the camera loads with its CamWin.
    for (uint32_t slot = 0; slot < config::kGroupSlots; ++slot)
        m_flows.closeGroup(slot);
    // Once the template exists, reopening loads that camera with its kept window and result 0.
    writeTemplate("missing.txt", "Back gate");
    ASSERT_EQ(m_flows.openListedGroups(), 0u);
    EXPECT_EQ(group(1)->cameras[0].camWin, 2u);
    EXPECT_NE(group(1)->cameras[0].templateSlot, config::kNoTemplateSlot);
    EXPECT_EQ(group(1)->cameras[0].templateResult, 0u);

    // With the list gone, openListedGroups returns 2.
    std::filesystem::remove(path);
    EXPECT_EQ(m_flows.openListedGroups(), 2u);
}

// Expects a '#' in a new name to be refused with a message, and leading blanks to be trimmed. A
// keep-days change is saved at once, which clears modified.
TEST_F(GroupFlowsTest, GroupSettingsEditor)
{
    writeGroup("front.txt", "", "x:30\n");
    const uint32_t slot = open("front.txt");

    EXPECT_FALSE(m_flows.setGroupName(slot, "Gate #2"));
    EXPECT_FALSE(group(slot)->modified);
    EXPECT_TRUE(m_flows.setGroupName(slot, "  Back-yard"));
    EXPECT_EQ(group(slot)->name, "Back-yard");
    EXPECT_TRUE(group(slot)->modified);

    // A changed keep-days value is saved at once.
    EXPECT_EQ(m_flows.setKeepDays(slot, "two"), 0u);
    GroupRecord saved;
    ASSERT_EQ(config::readGroupFile(groupPath("front.txt"), saved), 0u);
    EXPECT_EQ(saved.keepDays, 2u);
    EXPECT_EQ(saved.name, "Back-yard");
    EXPECT_FALSE(group(slot)->modified);
    EXPECT_EQ(m_flows.setKeepDays(slot, "2"), 0u);
    EXPECT_EQ(group(slot)->keepDays, 0u);

    // No to the empty base path question makes confirmEmptyBasePath return false.
    m_prompt.script(Answer::No);
    EXPECT_FALSE(m_flows.confirmEmptyBasePath(slot));
    ASSERT_EQ(m_prompt.asked().size(), 3u);
    EXPECT_EQ(m_prompt.asked()[0].text, config::kNameCharactersText);
    EXPECT_EQ(m_prompt.asked()[1].text, config::kKeepDaysSmallText);
    EXPECT_EQ(m_prompt.asked()[2].text, "Record base path is not set (it should be set to a valid path name) "
                                        "\r\n\r\n Do you want to continue with the GROUP save?  ");
}

// A group that was never saved has no file name, so a Save goes through the Save As dialog, takes
// a new identifier and, with the third argument true, rewrites the open-groups list.
TEST_F(GroupFlowsTest, UnnamedGroupIsSavedAs)
{
    const uint32_t slot = *config::GroupSlots::instance().claim();
    auto record = std::make_unique<GroupRecord>();
    record->name = "New";
    record->identifier = 5;
    record->modified = true;
    config::GroupSlots::instance().install(slot, std::move(record));

    m_prompt.scriptFile({FileChoice::Result::Chosen, groupPath("new.txt")});
    ASSERT_EQ(m_flows.saveGroup(slot, SaveMode::Save, true), 0u);
    EXPECT_EQ(m_prompt.filesAsked().at(0).title, "Save group New as");
    EXPECT_EQ(group(slot)->fileName, groupPath("new.txt"));
    EXPECT_NE(group(slot)->identifier, 5u);
    EXPECT_EQ(readFileOrEmpty(m_dir.file("ini/open_groups.txt")), "*cw=0:\n" + groupPath("new.txt") + "\n")
        << "a save from the tree's menu rewrites the list";
}

// Without a chooser, dialogs depend on the fileDialogs preference. The preferences are restored
// before any assertion so a failure cannot leak the change into later tests.
TEST_F(GroupFlowsTest, WithoutAChooserTheDialogsGoThroughThePreferencesGate)
{
    config::Preferences prefs = config::preferences();
    const config::Preferences saved = prefs;
    prefs.fileDialogs = 0;
    config::setPreferences(prefs);
    // Empty braces give GroupFlows no chooser, which sends the open down the preferences path.
    GroupFlows gated(m_prompt, m_tree, {}, 4);
    EXPECT_EQ(gated.openGroup(""), config::kFlowCancelled);
    config::setPreferences(saved);
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text, "Access to system file dialogs is not enabled in Preferences  ");
    EXPECT_TRUE(m_prompt.filesAsked().empty());
}

} // namespace
