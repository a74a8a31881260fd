/*
 * Holds a fixed pool of camera and group editors plus one preferences editor, all created in the
 * constructor and then reused. Opening takes the lowest-index editor that is not in use and
 * returns that index. Refusals go through the shared Prompt as information boxes. groupChanged,
 * groupClosed, closeAll and setFolderChooser walk the pools. The destructor force-closes every
 * editor so that each releases what it holds.
 */
#include "ui/editors/editor_set.h"

#include "config/template_flows.h"

namespace ui {

namespace {

void tell(platform::Prompt &prompt, const char *text)
{
    prompt.ask(platform::kCaption, text, platform::Buttons::Ok, platform::Icon::Information, platform::Answer::Ok);
}

// Returns the lowest index whose editor is not in use, or nullopt when all of them are in use.
template <typename Models>
std::optional<uint32_t> firstFree(const Models &models)
{
    for (uint32_t i = 0; i < models.size(); ++i)
        if (!models[i]->inUse())
            return i;
    return std::nullopt;
}

constexpr const char *kNoCameraEditor =
    "No camera edit control is available.  Close an existing CFG-* window to make one available.";

} // namespace

EditorSet::EditorSet(platform::Prompt &prompt, EditorHost &host) : m_prompt(prompt)
{
    for (auto &m : m_cameras)
        m = std::make_unique<CameraConfigModel>(prompt, host);
    for (auto &m : m_groups)
        m = std::make_unique<GroupSettingsModel>(prompt, host);
    m_preferences = std::make_unique<PreferencesModel>(prompt, host);
}

EditorSet::~EditorSet()
{
    // The editors still exist at this point, so each one's released() runs before the unique_ptrs
    // destroy it.
    closeAll();
}

std::optional<uint32_t> EditorSet::OpenCameraEditor(uint32_t templateSlot, bool deviceForm)
{
    const std::optional<uint32_t> free = firstFree(m_cameras);
    if (!free) {
        tell(m_prompt, kNoCameraEditor);
        return std::nullopt;
    }
    // A free editor is sought before the slot is examined. When openSlot fails, nullopt is
    // returned without any message from this function.
    if (!m_cameras[*free]->openSlot(templateSlot, deviceForm))
        return std::nullopt;
    return free;
}

std::optional<uint32_t> EditorSet::createCameraTemplate(bool deviceForm)
{
    const std::optional<uint32_t> free = firstFree(m_cameras);
    if (!free) {
        tell(m_prompt, kNoCameraEditor);
        return std::nullopt;
    }
    // This check comes after the free-editor check, so a full pool reports "No camera edit
    // control" and not the file-dialog refusal.
    if (config::preferences().fileDialogs == 0) {
        tell(m_prompt, kFileDialogsRefusedText);
        return std::nullopt;
    }
    config::TemplateRecord record;
    // Only a Done outcome goes on to open the editor; any other outcome returns nullopt without a
    // message here.
    if (config::openTemplateForNew(m_prompt, record) != config::FlowOutcome::Done)
        return std::nullopt;
    if (!m_cameras[*free]->openOwn(std::move(record), deviceForm))
        return std::nullopt;
    return free;
}

std::optional<uint32_t> EditorSet::OpenGroupEditor(uint32_t groupSlot)
{
    const std::optional<uint32_t> free = firstFree(m_groups);
    if (!free) {
        tell(m_prompt, "No group edit control is available.  Close an existing GROUP-* window to make one available.");
        return std::nullopt;
    }
    if (!m_groups[*free]->open(groupSlot))
        return std::nullopt;
    return free;
}

bool EditorSet::OpenPreferencesEditor()
{
    if (m_preferences->inUse()) {
        tell(m_prompt, "You are already editing WC preferences");
        return false;
    }
    return m_preferences->open();
}

std::vector<char> EditorSet::editorsOfTemplate(uint32_t templateSlot) const
{
    std::vector<char> letters;
    for (uint32_t i = 0; i < m_cameras.size(); ++i)
        if (m_cameras[i]->inUse() && m_cameras[i]->templateSlot() == templateSlot)
            letters.push_back(static_cast<char>('A' + i));
    return letters;
}

void EditorSet::groupChanged(uint32_t groupSlot)
{
    // Several editors can show the same group, and each of them is refreshed.
    for (auto &m : m_groups)
        if (m->inUse() && m->groupSlot() == groupSlot)
            m->refresh();
}

void EditorSet::groupClosed(uint32_t groupSlot)
{
    for (auto &m : m_groups)
        if (m->inUse() && m->groupSlot() == groupSlot)
            m->forceClose();
}

void EditorSet::closeAll()
{
    for (auto &m : m_cameras)
        m->forceClose();
    for (auto &m : m_groups)
        m->forceClose();
    m_preferences->forceClose();
}

void EditorSet::setFolderChooser(const FolderChooser &chooser)
{
    // Each editor's setFolderChooser takes its std::function parameter by value, so every editor
    // holds its own copy.
    for (auto &m : m_cameras)
        m->setFolderChooser(chooser);
    for (auto &m : m_groups)
        m->setFolderChooser(chooser);
    m_preferences->setFolderChooser(chooser);
}

} // namespace ui
