/*
 * Tests the template flows that talk to the user: adding a template to a group, opening one as the
 * start of a new template, saving from the editor and reloading a loaded slot. Each flow reaches
 * the user only through a prompt object. ScriptedPrompt feeds it scripted answers and file choices
 * and records every message and file dialog, so tests check exact text, caption, icon and buttons.
 * The fixture points the data folder at a temporary directory holding a templates subfolder.
 * TearDown undoes the process-wide state that outlives a test: the TemplateSlots singleton,
 * write-failure injection and the data folder.
 */
#include "config/template_flows.h"

#include "config/credentials.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using config::FlowOutcome;
using config::TemplateRecord;
using config::TemplateSlots;
using platform::Answer;
using platform::Buttons;
using platform::FileChoice;
using platform::Icon;
using testing_support::readFileOrEmpty;
using testing_support::ScriptedPrompt;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

// Builds a file-dialog result as if the user had picked path.
FileChoice chosen(const std::string &path)
{
    return {FileChoice::Result::Chosen, path};
}

class TemplateFlowsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Bare names such as "gate.txt" given to the flows are found in the templates subfolder of
        // this data folder, which is also where the file dialogs start.
        platform::setDataFolder(m_dir.path());
        ASSERT_EQ(mkdir(m_dir.file("templates").c_str(), 0700), 0);
        writeTemplate("gate.txt", "i:Camera name\nv:Gate\ni:Port\nv:80\n");
        // A password scrambled by another installation (per-user basis).
        writeTemplate("foreign.txt", "i:Camera name\nv:Foreign\ni:User name\nv:$WHU1$QUJDREVGR0g=\n");
        // A name with no value, which parsing rejects with rc 9102.
        writeTemplate("broken.txt", "i:Camera name\n");
    }
    void TearDown() override
    {
        // Slots are held by a shared instance; without releasing them, slots from one test would
        // stay taken in the next, which would break the every-slot test.
        TemplateSlots::instance().releaseAll();
        platform::failWritesAfterForTests(SIZE_MAX, 0);
        platform::setDataFolder("");
    }

    std::string templatePath(const std::string &name) const { return m_dir.file("templates/" + name); }
    void writeTemplate(const std::string &name, const std::string &text) const
    {
        writeFileOrDie(templatePath(name), text);
    }
    // The one message shown: its text, after checking caption, buttons and icon.
    void expectOneMessage(const std::string &text, Icon icon = Icon::Stop, Buttons buttons = Buttons::Ok) const
    {
        // A fatal assertion in this helper returns only from the helper, so the calling test
        // carries on.
        ASSERT_EQ(m_prompt.asked().size(), 1u);
        const ScriptedPrompt::Asked &asked = m_prompt.asked()[0];
        EXPECT_EQ(asked.caption, platform::kCaption);
        EXPECT_EQ(asked.text, text);
        EXPECT_EQ(asked.icon, icon);
        EXPECT_EQ(asked.buttons, buttons);
    }

    // Builds the exact mismatch question: the expected basis is kOwnBasis, the found one is basis
    // 1, and rc 120 is shown in decimal and hex. Spacing and CRLFs must match byte for byte.
    std::string mismatchQuestion(const std::string &fileName) const
    {
        return std::string("CRYPTO KEY TYPE MISMATCH\r\nCrypto basis expected: ") +
               config::basisName(config::kOwnBasis) + " \r\nCrypto basis found: " + config::basisName(1) +
               "\r\n\r\nOpen of this camera template failed rc= 120 (0x78) \r\n\r\n" + fileName +
               "\r\n\r\n Pick RETRY to open the camera template again, but with user and password set to blank  "
               "\r\n Pick CANCEL to continue without using this camera template\r\n";
    }

    TempDir m_dir;
    // With nothing scripted, a file dialog reads as cancelled, as the open and save tests rely on.
    ScriptedPrompt m_prompt;
};

// --- Adding a template to a group ---

TEST_F(TemplateFlowsTest, NoGroupTemplatesAreRefusedByName)
{
    // Refusal goes by the file name prefix "ro_wht_" in any case; plain "ro_" names pass silently,
    // and true means the template was refused and a message shown.
    EXPECT_FALSE(config::refuseNoGroupTemplate(m_prompt, "/x/ro_gate.txt"));
    EXPECT_TRUE(m_prompt.asked().empty());
    EXPECT_TRUE(config::refuseNoGroupTemplate(m_prompt, "/x/RO_WHT_lobby.txt"));
    expectOneMessage("ro_wht_* templates cannot be added to a group \r\n\r\n/x/RO_WHT_lobby.txt");
}

TEST_F(TemplateFlowsTest, OpenFailedMessage)
{
    config::showTemplateOpenFailed(m_prompt);
    expectOneMessage("Camera template open failed  ");
}

TEST_F(TemplateFlowsTest, GroupLoadSucceedsSilently)
{
    uint32_t slot = 99;
    // Success returns 0, leaves a slot marked in use once, and shows no message.
    EXPECT_EQ(config::loadTemplateForGroup(m_prompt, "gate.txt", 0, &slot), 0u);
    ASSERT_NE(TemplateSlots::instance().record(slot), nullptr);
    EXPECT_EQ(TemplateSlots::instance().record(slot)->inUse, 1);
    EXPECT_TRUE(m_prompt.asked().empty());
}

TEST_F(TemplateFlowsTest, GroupLoadMismatchCancelLoadsNothing)
{
    m_prompt.script(Answer::Cancel);
    uint32_t slot = 0;
    const uint32_t rc = config::loadTemplateForGroup(m_prompt, "foreign.txt", 0, &slot);
    // The rc packs kCredentialMismatch in the low bits, the expected basis from bit 16 and the
    // found basis 1 from bit 24. Cancel is the default answer, and nothing is loaded.
    EXPECT_EQ(rc, config::kCredentialMismatch | config::kOwnBasis << 16 | 1u << 24);
    expectOneMessage(mismatchQuestion("foreign.txt"), Icon::Stop, Buttons::RetryCancel);
    EXPECT_EQ(m_prompt.asked()[0].defaultAnswer, Answer::Cancel);
    EXPECT_EQ(TemplateSlots::instance().loadedCount(), 0u);
}

TEST_F(TemplateFlowsTest, GroupLoadMismatchRetryLoadsWithBlankCredentials)
{
    m_prompt.script(Answer::Retry);
    uint32_t slot = 0;
    // Retry loads the template with credentials blanked; lookupItemInSlot returns 0 and points at
    // the stored, now empty, value.
    ASSERT_EQ(config::loadTemplateForGroup(m_prompt, "foreign.txt", 0, &slot), 0u);
    expectOneMessage(mismatchQuestion("foreign.txt"), Icon::Stop, Buttons::RetryCancel);
    std::string *value = nullptr;
    ASSERT_EQ(config::lookupItemInSlot(slot, 0, "User name", &value), 0u);
    EXPECT_EQ(*value, "");
}

TEST_F(TemplateFlowsTest, GroupLoadFailureMessages)
{
    uint32_t slot = 0;
    // Parse failures show the rc in decimal and hex (9102 is 0x238E); a missing file gives rc 2
    // with the same message, read through a separate prompt so each check sees one message.
    EXPECT_EQ(config::loadTemplateForGroup(m_prompt, "broken.txt", 0, &slot), 9102u);
    expectOneMessage("Camera template parse failed rc= 9102  (0x238E) \r\n\r\nbroken.txt");

    ScriptedPrompt missing;
    EXPECT_EQ(config::loadTemplateForGroup(missing, "missing.txt", 0, &slot), 2u);
    ASSERT_EQ(missing.asked().size(), 1u);
    EXPECT_EQ(missing.asked()[0].text, "Camera template parse failed rc= 2  (0x2) \r\n\r\nmissing.txt");
}

TEST_F(TemplateFlowsTest, GroupLoadWithEverySlotTaken)
{
    // Fills every slot directly through TemplateSlots::load, without prompts, so the flow below
    // finds none free and returns 1.
    for (uint32_t i = 0; i < config::kTemplateSlots; ++i) {
        const std::string name = "cam" + std::to_string(i) + ".txt";
        writeTemplate(name, "i:Camera name\nv:Cam\n");
        uint32_t slot = 0;
        ASSERT_EQ(TemplateSlots::instance().load(name, 0, false, &slot), 0u);
    }
    uint32_t slot = 0;
    EXPECT_EQ(config::loadTemplateForGroup(m_prompt, "gate.txt", 0, &slot), 1u);
    expectOneMessage("Camera template parse failed (no more camera slots)  \r\n\r\ngate.txt");
}

// --- Opening a template as the start of a new one ---

TEST_F(TemplateFlowsTest, OpenForNewReadsIntoTheEditorsRecordReadOnly)
{
    const std::string path = templatePath("gate.txt");
    m_prompt.scriptFile(chosen(path));
    TemplateRecord record;
    // The dialog is an Open dialog in the templates folder. The result is a read-only record that
    // holds the full path and both items, and it takes no slot.
    EXPECT_EQ(config::openTemplateForNew(m_prompt, record), FlowOutcome::Done);
    ASSERT_EQ(m_prompt.filesAsked().size(), 1u);
    EXPECT_EQ(m_prompt.filesAsked()[0].kind, platform::FileDialog::Open);
    EXPECT_EQ(m_prompt.filesAsked()[0].title, "Load an existing camera template to use for a NEW camera template");
    EXPECT_EQ(m_prompt.filesAsked()[0].startFolder, m_dir.path() + "/templates");
    EXPECT_TRUE(m_prompt.asked().empty());
    EXPECT_TRUE(record.readOnly()) << "it can only be saved under a new name";
    EXPECT_EQ(record.fileName, path);
    EXPECT_EQ(record.items.size(), 2u);
    EXPECT_EQ(TemplateSlots::instance().loadedCount(), 0u) << "not a template slot";
}

TEST_F(TemplateFlowsTest, OpenForNewDialogCancelledOrFailed)
{
    TemplateRecord record;
    record.items = {{"Kept", "yes"}};
    // Nothing scripted means Cancelled with no message; a failed dialog shows the load-failed
    // notice. Both leave the record's items untouched.
    EXPECT_EQ(config::openTemplateForNew(m_prompt, record), FlowOutcome::Cancelled);
    EXPECT_TRUE(m_prompt.asked().empty());

    m_prompt.scriptFile({FileChoice::Result::Failed, {}});
    EXPECT_EQ(config::openTemplateForNew(m_prompt, record), FlowOutcome::Failed);
    expectOneMessage("Camera template load failed  ");
    EXPECT_EQ(record.items.size(), 1u);
}

TEST_F(TemplateFlowsTest, OpenForNewParseFailureNamesTheFile)
{
    const std::string path = templatePath("broken.txt");
    m_prompt.scriptFile(chosen(path));
    TemplateRecord record;
    record.items = {{"Kept", "yes"}};
    EXPECT_EQ(config::openTemplateForNew(m_prompt, record), FlowOutcome::Failed);
    // This flow's parse message has a comma after "failed" and names the full path, unlike the
    // group flow's.
    expectOneMessage("Camera template parse failed, rc= 9102  (0x238E) \r\n\r\n" + path);
    EXPECT_EQ(record.items.size(), 1u);
}

TEST_F(TemplateFlowsTest, OpenForNewMismatchAnswers)
{
    const std::string path = templatePath("foreign.txt");
    TemplateRecord record;
    record.items = {{"Kept", "yes"}};
    m_prompt.scriptFile(chosen(path));
    // Cancel gives Cancelled and keeps the old items; Retry, on a fresh prompt, gives Done and
    // replaces them with a blank "User name".
    m_prompt.script(Answer::Cancel);
    EXPECT_EQ(config::openTemplateForNew(m_prompt, record), FlowOutcome::Cancelled);
    expectOneMessage(mismatchQuestion(path), Icon::Stop, Buttons::RetryCancel);
    EXPECT_EQ(record.items.size(), 1u) << "cancel continues without the template";

    ScriptedPrompt retry;
    retry.scriptFile(chosen(path));
    retry.script(Answer::Retry);
    EXPECT_EQ(config::openTemplateForNew(retry, record), FlowOutcome::Done);
    EXPECT_EQ(retry.asked().size(), 1u);
    ASSERT_EQ(record.items.size(), 2u);
    EXPECT_EQ(record.items[1].name, "User name");
    EXPECT_EQ(record.items[1].value, "") << "read again with blank credentials";
}

// --- Saving from the editor ---

TEST_F(TemplateFlowsTest, SaveAsWritesTheChosenFileAndKeepsTheRecordsName)
{
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("gate.txt", false, record), 0u);
    // Marks the record read-only as openTemplateForNew would; save-as must still accept it under a
    // new name. The flush callback counts its calls and reports success.
    record.flags |= config::kTemplateReadOnly; // opened as the start of a new template
    record.items.push_back({"Password", "s3cret"});
    record.modified = true;
    int flushes = 0;
    const config::FlushRows flush = [&](TemplateRecord &) { return ++flushes > 0; };

    const std::string target = templatePath("new gate.txt");
    m_prompt.scriptFile(chosen(target));
    std::string savedAs;
    // The save calls flush once and reports the target through savedAs. The record keeps its own
    // fileName, and modified is cleared.
    EXPECT_EQ(config::saveTemplateAs(m_prompt, record, flush, &savedAs), FlowOutcome::Done);
    ASSERT_EQ(m_prompt.filesAsked().size(), 1u);
    EXPECT_EQ(m_prompt.filesAsked()[0].kind, platform::FileDialog::Save);
    EXPECT_EQ(m_prompt.filesAsked()[0].title, "Save template as");
    EXPECT_EQ(m_prompt.filesAsked()[0].startFolder, m_dir.path() + "/templates");
    EXPECT_TRUE(m_prompt.asked().empty());
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(savedAs, target);
    EXPECT_EQ(record.fileName, "gate.txt");
    EXPECT_FALSE(record.modified);

    TemplateRecord back;
    ASSERT_EQ(config::readTemplate(target, false, back), 0u);
    ASSERT_EQ(back.items.size(), 3u);
    EXPECT_EQ(back.items[2].value, "s3cret");
}

TEST_F(TemplateFlowsTest, SaveAsSameNameIsRefused)
{
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("gate.txt", false, record), 0u);
    const std::string before = readFileOrEmpty(templatePath("gate.txt"));
    record.items[0].value = "Changed";
    // This path differs from the current one only by letter case and a "./" segment; it is still
    // taken as the same file, so nothing is flushed or written.
    m_prompt.scriptFile(chosen(m_dir.path() + "/TEMPLATES/./Gate.txt"));
    bool flushed = false;
    std::string savedAs;
    EXPECT_EQ(config::saveTemplateAs(
                  m_prompt, record, [&](TemplateRecord &) { return flushed = true; }, &savedAs),
              FlowOutcome::Failed);
    expectOneMessage("Save-as requires a filename different from the current filename \r\nSave-as again using a "
                     "different path or filename ");
    EXPECT_FALSE(flushed);
    EXPECT_TRUE(savedAs.empty());
    EXPECT_EQ(readFileOrEmpty(templatePath("gate.txt")), before);
}

TEST_F(TemplateFlowsTest, SaveAsCancelledDoesNothing)
{
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("gate.txt", false, record), 0u);
    std::string savedAs;
    // An empty flush callback is accepted; a cancelled dialog gives Cancelled with no message.
    EXPECT_EQ(config::saveTemplateAs(m_prompt, record, {}, &savedAs), FlowOutcome::Cancelled);
    EXPECT_TRUE(m_prompt.asked().empty());
}

TEST_F(TemplateFlowsTest, SaveAsReadOnlyTargetIsRefusedWithANotice)
{
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("gate.txt", false, record), 0u);
    // The "Ro_" prefix alone marks the target read-only: an Information notice is shown and no
    // file is created.
    const std::string target = templatePath("Ro_gate.txt");
    m_prompt.scriptFile(chosen(target));
    std::string savedAs;
    EXPECT_EQ(config::saveTemplateAs(m_prompt, record, {}, &savedAs), FlowOutcome::Failed);
    expectOneMessage(target + "\r\n\r\nThis camera template file is read-only \r\nSave as another file",
                     Icon::Information);
    EXPECT_EQ(access(target.c_str(), F_OK), -1) << "nothing written";

    // Root can write a 0444 file, so the permission half of this test would not hold.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    const std::string locked = templatePath("locked.txt");
    writeFileOrDie(locked, "i:Camera name\nv:Locked\n");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    ScriptedPrompt second;
    second.scriptFile(chosen(locked));
    EXPECT_EQ(config::saveTemplateAs(second, record, {}, &savedAs), FlowOutcome::Failed);
    ASSERT_EQ(second.asked().size(), 1u);
    EXPECT_EQ(second.asked()[0].text,
              locked + "\r\n\r\nThis camera template file is read-only \r\nSave as another file");
    EXPECT_EQ(readFileOrEmpty(locked), "i:Camera name\nv:Locked\n");
}

TEST_F(TemplateFlowsTest, FlushFailureIsReportedAndTheSaveGoesOn)
{
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("gate.txt", false, record), 0u);
    record.items[0].value = "Saved anyway";
    // A flush that returns false only triggers a warning; the save still goes on and the file gets
    // the new value.
    EXPECT_EQ(config::saveTemplateFromEditor(m_prompt, record, [](TemplateRecord &) { return false; }),
              FlowOutcome::Done);
    expectOneMessage("LV_FlushToCamConfig failed\r\n\r\nSaved configuration data may be incomplete  ");
    EXPECT_EQ(readFileOrEmpty(templatePath("gate.txt")), "i:Camera name\nv:Saved anyway\ni:Port\nv:80\n");
}

TEST_F(TemplateFlowsTest, WriteFailureShowsTheErrnoAndKeepsTheOldFile)
{
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("gate.txt", false, record), 0u);
    const std::string before = readFileOrEmpty(templatePath("gate.txt"));
    record.items[0].value = "Lost";
    record.modified = true;
    // A write failing with ENOSPC shows the errno, keeps the old file unchanged, and leaves
    // modified set.
    platform::failWritesAfterForTests(8, ENOSPC);
    EXPECT_EQ(config::saveTemplateFromEditor(m_prompt, record, {}), FlowOutcome::Failed);
    platform::failWritesAfterForTests(SIZE_MAX, 0);
    expectOneMessage("gate.txt\r\n\r\nThis camera template file save failed, errno= " + std::to_string(ENOSPC) + " ");
    EXPECT_EQ(readFileOrEmpty(templatePath("gate.txt")), before);
    EXPECT_TRUE(record.modified);
}

TEST_F(TemplateFlowsTest, SaveOfAReadOnlyRecordUnderItsOwnNameIsRefused)
{
    TemplateRecord record;
    ASSERT_EQ(config::readTemplate("gate.txt", false, record), 0u);
    // A read-only record saved under its own name is refused with an Information notice, and the
    // file stays unchanged.
    record.flags |= config::kTemplateReadOnly;
    const std::string before = readFileOrEmpty(templatePath("gate.txt"));
    record.items[0].value = "Changed";
    EXPECT_EQ(config::saveTemplateFromEditor(m_prompt, record, {}), FlowOutcome::Failed);
    expectOneMessage("gate.txt\r\n\r\nThis camera template file is read-only \r\nSave as another file",
                     Icon::Information);
    EXPECT_EQ(readFileOrEmpty(templatePath("gate.txt")), before);
}

// --- Reloading ---

TEST_F(TemplateFlowsTest, ReloadIsRefusedWhileInUse)
{
    uint32_t slot = 0;
    ASSERT_EQ(TemplateSlots::instance().load("gate.txt", 0, false, &slot), 0u);
    writeTemplate("gate.txt", "i:Camera name\nv:Changed\n");
    // Camera windows are listed as "CW n" and editors as "CFG-" plus their letter, joined by ", ";
    // while any are listed, the reload is refused and the record keeps its old value.
    const config::TemplateUser users[] = {{config::TemplateUser::Kind::CameraWindow, 3, 0},
                                          {config::TemplateUser::Kind::Editor, 0, 'B'},
                                          {config::TemplateUser::Kind::CameraWindow, 12, 0}};
    EXPECT_EQ(config::reloadTemplateWithPrompt(m_prompt, slot, users), FlowOutcome::Failed);
    expectOneMessage("Cannot reload this template while it is in use   CW 3, CFG-B, CW 12  ");
    EXPECT_EQ(TemplateSlots::instance().record(slot)->items[0].value, "Gate");
}

TEST_F(TemplateFlowsTest, ReloadReadsTheFileAgainOrKeepsTheRecord)
{
    uint32_t slot = 0;
    ASSERT_EQ(TemplateSlots::instance().load("gate.txt", 0, false, &slot), 0u);
    writeTemplate("gate.txt", "i:Camera name\nv:Changed\n");
    // With no users the file is read again. A later parse failure shows its rc and keeps the last
    // good record.
    EXPECT_EQ(config::reloadTemplateWithPrompt(m_prompt, slot, {}), FlowOutcome::Done);
    EXPECT_TRUE(m_prompt.asked().empty());
    EXPECT_EQ(TemplateSlots::instance().record(slot)->items[0].value, "Changed");

    writeTemplate("gate.txt", "i:Camera name\n");
    EXPECT_EQ(config::reloadTemplateWithPrompt(m_prompt, slot, {}), FlowOutcome::Failed);
    expectOneMessage("Failed to reload camera template, rc= 9102 (0x238E)\r\n\r\n Restart Wardhouse As Soon As "
                     "Possible  ");
    EXPECT_EQ(TemplateSlots::instance().record(slot)->items[0].value, "Changed");
}

} // namespace
