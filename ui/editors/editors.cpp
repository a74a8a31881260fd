/*
 * Owns the editor windows and keeps them in step with the models in EditorSet and with the
 * desktop's window records. ensureWindow builds a window only on first use. It looks up the model
 * and the record, picks columns, menu and close command by kind, and sends every menu command back
 * through command(). command() acts on the model and then calls sync(). sync() refreshes windows
 * whose models are in use and hides the rest, clearing their records' inUse and visible flags. The
 * Open* methods ask EditorSet for a free editor index, and only then show that editor's window.
 */
#include "ui/editors/editors.h"

#include "ui/editors/editor_menus.h"

#include <QApplication>
#include <QFileDialog>

namespace ui {

namespace {

// Each column is a title and a width followed by flags defined by EditorColumn; the group editor
// adds the three columns its camera rows fill (CamWin, the template's keep days, the template
// file).
std::vector<EditorColumn> columnsOf(WindowKind kind)
{
    switch (kind) {
    case WindowKind::CameraConfig:
        return {{"Item", 300}, {"Value", 300, false, true}};
    case WindowKind::GroupSettings:
        return {{"Item", 240},
                {"Value", 416, false, true},
                {"CW#", 88, true},
                {"Keep", 88, true},
                {"Template filename", 600}};
    default:
        return {{"Item", 416}, {"Value", 300, false, true}};
    }
}

// Any kind other than the two named gets the preferences menu; only editor kinds arrive here,
// because ensureWindow returns early when model() is null.
std::span<const MenuEntry> menuOf(WindowKind kind)
{
    switch (kind) {
    case WindowKind::CameraConfig:
        return cameraConfigMenu();
    case WindowKind::GroupSettings:
        return groupSettingsMenu();
    default:
        return preferencesMenu();
    }
}

// The id returned here is one of the close cases that command() handles.
uint16_t closeCommandOf(WindowKind kind)
{
    switch (kind) {
    case WindowKind::CameraConfig:
        return cmd::kCfgClose;
    case WindowKind::GroupSettings:
        return cmd::kGroupSettingsClose;
    default:
        return cmd::kPrefClose;
    }
}

// The system's folder dialog. Window titles are one line: the title's line breaks become blanks.
platform::FileChoice systemFolderChooser(std::string_view title, std::string_view startFolder)
{
    QString caption = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    caption.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // Example: "PICK THE SNAPSHOT FOLDER\r\n  /x " becomes "PICK THE SNAPSHOT FOLDER   /x " after
    // the replace, then simplified() gives "PICK THE SNAPSHOT FOLDER /x".
    const QString chosen = QFileDialog::getExistingDirectory(
        QApplication::activeWindow(), caption.simplified(),
        QString::fromUtf8(startFolder.data(), static_cast<qsizetype>(startFolder.size())));
    platform::FileChoice choice;
    // An empty result means no folder was picked; the choice is then returned as
    // default-constructed.
    if (!chosen.isEmpty()) {
        choice.result = platform::FileChoice::Result::Chosen;
        choice.path = chosen.toStdString();
    }
    return choice;
}

} // namespace

Editors::Editors(WindowRecords &records, platform::Prompt &prompt, EditorHost &host)
    : m_records(records), m_set(prompt, host)
{
    // Installed here so a folder row can open a picker even if setFolderChooser is never called.
    m_set.setFolderChooser(systemFolderChooser);
}

Editors::~Editors()
{
    // Runs before the unique_ptr members destroy the windows, so the models are closed and the
    // records cleared while the windows still exist.
    shutdown();
}

bool Editors::isEditorKind(WindowKind kind)
{
    return kind == WindowKind::CameraConfig || kind == WindowKind::GroupSettings || kind == WindowKind::Preferences;
}

// Bounds are checked here, so callers may pass any record index; out-of-range indices and other
// kinds give null, which ensureWindow and command() treat as no editor.
EditorModel *Editors::model(WindowKind kind, uint32_t index)
{
    switch (kind) {
    case WindowKind::CameraConfig:
        return index < kCameraEditors ? &m_set.camera(index) : nullptr;
    case WindowKind::GroupSettings:
        return index < kGroupEditors ? &m_set.group(index) : nullptr;
    case WindowKind::Preferences:
        return index == 0 ? &m_set.preferences() : nullptr;
    default:
        return nullptr;
    }
}

EditorWindow *Editors::window(WindowKind kind, uint32_t index) const
{
    switch (kind) {
    case WindowKind::CameraConfig:
        return index < kCameraEditors ? m_cameraWindows[index].get() : nullptr;
    case WindowKind::GroupSettings:
        return index < kGroupEditors ? m_groupWindows[index].get() : nullptr;
    case WindowKind::Preferences:
        return index == 0 ? m_preferencesWindow.get() : nullptr;
    default:
        return nullptr;
    }
}

QWidget *Editors::createWindow(WindowKind kind, uint32_t index)
{
    return ensureWindow(kind, index);
}

void Editors::createWindows()
{
    for (uint32_t i = 0; i < kCameraEditors; ++i)
        ensureWindow(WindowKind::CameraConfig, i);
    for (uint32_t i = 0; i < kGroupEditors; ++i)
        ensureWindow(WindowKind::GroupSettings, i);
    // Preferences has a single editor, index 0.
    ensureWindow(WindowKind::Preferences, 0);
}

EditorWindow *Editors::ensureWindow(WindowKind kind, uint32_t index)
{
    EditorModel *m = model(kind, index);
    const WindowRecord *record = m_records.find(kind, index);
    // The window record is required as well: an editor index with no record gets no window.
    if (!m || !record)
        return nullptr;
    // A window is created at most once; later calls return the same one.
    if (EditorWindow *existing = window(kind, index))
        return existing;
    // The callback captures this, kind and index, so every menu item of this window ends in
    // command() for this same editor.
    auto w = std::make_unique<EditorWindow>(
        *m, QString::fromStdString(record->className), QString::fromStdString(record->title), menuOf(kind),
        closeCommandOf(kind), columnsOf(kind), [this, kind, index](uint16_t id) { command(kind, index, id); });
    w->resize(record->initialSize.width, record->initialSize.height);
    // raw stays valid after the move, because only ownership moves into the member.
    EditorWindow *raw = w.get();
    switch (kind) {
    case WindowKind::CameraConfig:
        m_cameraWindows[index] = std::move(w);
        break;
    case WindowKind::GroupSettings: {
        GroupSettingsModel &group = m_set.group(index);
        // Only camera rows can be dragged. The drop rule maps both rows to load-order indices, so
        // dragging row 6 onto row 8 moves camera 0 to index 2. sync() follows every drop, even a
        // refused one. group refers to a member of m_set and lives as long as this object.
        raw->setDragRules([&group](int row) { return group.cameraOfRow(row).has_value(); },
                          [this, &group](int from, int to) {
                              const auto a = group.cameraOfRow(from);
                              const auto b = group.cameraOfRow(to);
                              if (a && b)
                                  group.moveCamera(*a, *b);
                              sync();
                          });
        m_groupWindows[index] = std::move(w);
        break;
    }
    default:
        // The window menu's "On top" has no place under X11: it is in the context menu.
        m_onTop = std::make_unique<QAction>(QStringLiteral("On top"));
        m_onTop->setCheckable(true);
        // With raw as the context object, Qt removes the connection when the window is destroyed.
        // m_onTop exists only once the preferences window has been created.
        QObject::connect(m_onTop.get(), &QAction::triggered, raw,
                         [this] { command(WindowKind::Preferences, 0, cmd::kPrefOnTop); });
        raw->addContextAction(m_onTop.get());
        m_preferencesWindow = std::move(w);
        break;
    }
    return raw;
}

void Editors::show(WindowKind kind, uint32_t index)
{
    EditorWindow *w = ensureWindow(kind, index);
    if (!w)
        return;
    // Both flags are set here and cleared only by sync() once the model is no longer in use.
    if (WindowRecord *record = m_records.find(kind, index)) {
        record->inUse = true;
        record->visible = true;
    }
    w->showOpened();
}

void Editors::sync()
{
    // Hiding happens only here, so every path that closes a model (close command, groupClosed,
    // shutdown) is followed by a sync().
    auto follow = [this](WindowKind kind, uint32_t index) {
        EditorWindow *w = window(kind, index);
        EditorModel *m = model(kind, index);
        if (!w || !m)
            return;
        if (m->inUse()) {
            w->refresh();
            return;
        }
        // Any edit still in progress is finished before the window hides.
        w->finishEdit();
        w->hide();
        if (WindowRecord *record = m_records.find(kind, index)) {
            record->inUse = false;
            record->visible = false;
        }
    };
    for (uint32_t i = 0; i < kCameraEditors; ++i)
        follow(WindowKind::CameraConfig, i);
    for (uint32_t i = 0; i < kGroupEditors; ++i)
        follow(WindowKind::GroupSettings, i);
    follow(WindowKind::Preferences, 0);
}

bool Editors::OpenCameraEditor(uint32_t templateSlot, bool deviceForm)
{
    // EditorSet chooses a free camera editor, or refuses and returns nothing; no window is created
    // or shown in that case.
    const std::optional<uint32_t> index = m_set.OpenCameraEditor(templateSlot, deviceForm);
    if (index)
        show(WindowKind::CameraConfig, *index);
    return index.has_value();
}

bool Editors::createCameraTemplate(bool deviceForm)
{
    const std::optional<uint32_t> index = m_set.createCameraTemplate(deviceForm);
    if (index)
        show(WindowKind::CameraConfig, *index);
    return index.has_value();
}

bool Editors::OpenGroupEditor(uint32_t groupSlot)
{
    const std::optional<uint32_t> index = m_set.OpenGroupEditor(groupSlot);
    if (index)
        show(WindowKind::GroupSettings, *index);
    return index.has_value();
}

bool Editors::OpenPreferencesEditor()
{
    if (!m_set.OpenPreferencesEditor()) {
        // On a refused open, a preferences editor that is already in use is raised and activated
        // so the existing window comes to the front; the result is false either way.
        if (EditorWindow *w = window(WindowKind::Preferences, 0); w && m_set.preferences().inUse()) {
            w->raise();
            w->activateWindow();
        }
        return false;
    }
    show(WindowKind::Preferences, 0);
    return true;
}

std::vector<char> Editors::editorsOfTemplate(uint32_t templateSlot) const
{
    return m_set.editorsOfTemplate(templateSlot);
}

void Editors::groupChanged(uint32_t groupSlot)
{
    m_set.groupChanged(groupSlot);
    // The model refreshes or closes first, and the sync then brings the windows into line with it.
    sync();
}

void Editors::groupClosed(uint32_t groupSlot)
{
    m_set.groupClosed(groupSlot);
    sync();
}

void Editors::shutdown()
{
    m_set.closeAll();
    sync();
}

void Editors::setFolderChooser(FolderChooser chooser)
{
    // An empty chooser restores the system dialog, so there is always a picker.
    m_set.setFolderChooser(chooser ? std::move(chooser) : FolderChooser(systemFolderChooser));
}

void Editors::command(WindowKind kind, uint32_t index, uint16_t id)
{
    EditorModel *m = model(kind, index);
    EditorWindow *w = window(kind, index);
    if (!m || !w)
        return;
    // The edit in progress was committed by the window; nothing changed, nothing to save.
    const bool unchangedSave =
        (id == cmd::kCfgSave || id == cmd::kGroupSettingsSave || id == cmd::kPrefSave) && !m->changed();
    // For a save with nothing changed, 0 is switched on instead of the id, which skips the save;
    // the sync() below still runs.
    switch (unchangedSave ? 0 : id) {
    case cmd::kCfgEnableChange:
    case cmd::kGroupSettingsEnableChange:
    case cmd::kPrefEnableChange:
        m->toggleChangeAllowed();
        break;
    case cmd::kCfgClose:
    case cmd::kGroupSettingsClose:
    case cmd::kPrefClose:
        // The window is hidden only if the model is no longer in use at the sync below.
        m->requestClose();
        break;
    case cmd::kCfgSave:
        m_set.camera(index).save();
        break;
    case cmd::kCfgSaveAs:
        m_set.camera(index).saveAs();
        break;
    case cmd::kGroupSettingsSave:
        m_set.group(index).save();
        break;
    case cmd::kPrefSave:
        // The status text is set before save() is called.
        w->setStatusText(QStringLiteral("working ..."));
        m_set.preferences().save();
        break;
    case cmd::kPrefOnTop: {
        // This toggles the current flag; if the window was on top, on becomes false.
        const bool on = !(w->windowFlags() & Qt::WindowStaysOnTopHint);
        const bool visible = w->isVisible();
        w->setWindowFlag(Qt::WindowStaysOnTopHint, on);
        if (visible)
            w->show(); // changing the flags hides a window
        // Keeps the context menu's check mark equal to the window flag.
        if (m_onTop)
            m_onTop->setChecked(on);
        break;
    }
    default:
        break;
    }
    sync();
}

} // namespace ui
