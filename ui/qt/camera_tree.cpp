/*
 * Shows the camera tree in a Qt tree widget: a root item, one item per group slot, its cameras,
 * and under each camera the recording folder's years, months, days and recordings, listed only
 * when a node is expanded. Each item keeps its packed TreeNode in kDataRole, and nodePath turns a
 * recording-level item back into a folder path. Decisions go to the CameraTreeOwner (camera
 * states, record folders, renames, reorders, dropped files, tooltips, menus), and the tree
 * rebuilds the affected group rather than moving items itself. m_filling is raised around
 * programmatic changes so edited() ignores the itemChanged signals they cause.
 */
#include "ui/qt/camera_tree.h"

#include "config/groups.h"
#include "config/templates.h"
#include "recordings/record_folder.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QUrl>

namespace ui {

namespace {

constexpr int kIconSize = 24;
constexpr int kDataRole = Qt::UserRole;
// Storing state + 1 keeps a real state from matching the 0 that toInt() gives for an item without
// this role.
constexpr int kIconRole = Qt::UserRole + 1; // the camera state shown, plus 1
// Tooltips stay up to 30 seconds unless the pointer leaves the item's rectangle.
constexpr int kTipShowMs = 30000;

// The icons are drawn here: a small set of shapes in the colours of the states.
QPixmap drawCamera(const QColor &body, const QColor &lens, bool device)
{
    // Each icon is a 24x24 pixmap on a transparent background, drawn antialiased.
    QPixmap pm(kIconSize, kIconSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(body);
    // A device is a rounded box with three horizontal bars in the lens colour. A camera is a body,
    // a trapezoid hood on the right and a round lens.
    if (device) {
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        p.setBrush(lens);
        for (int i = 0; i < 3; ++i)
            p.drawRect(QRectF(6, 8 + i * 3.5, 12, 2));
        return pm;
    }
    p.drawRoundedRect(QRectF(2, 7, 15, 11), 2, 2);
    QPainterPath hood;
    hood.moveTo(17, 10);
    hood.lineTo(22, 7);
    hood.lineTo(22, 18);
    hood.lineTo(17, 15);
    hood.closeSubpath();
    p.drawPath(hood);
    p.setBrush(lens);
    p.drawEllipse(QPointF(9.5, 12.5), 3, 3);
    return pm;
}

QPixmap drawFolder(const QColor &colour)
{
    QPixmap pm(kIconSize, kIconSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour.darker(160), 1));
    // The tab is drawn first in a slightly darker shade so the body overlaps it; the outline is
    // darker still.
    p.setBrush(colour.darker(115));
    p.drawRoundedRect(QRectF(2, 5, 9, 5), 1, 1);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(2, 7, 20, 13), 1.5, 1.5);
    return pm;
}

QPixmap drawRoot()
{
    QPixmap pm(kIconSize, kIconSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    // Boxes are drawn back to front. The box at i 2 (offset 6,12, the lightest at 170,190,220)
    // comes first, and the box at i 0 comes last, so it lies on top.
    for (int i = 2; i >= 0; --i) {
        p.setBrush(QColor(90 + i * 40, 110 + i * 40, 160 + i * 30));
        p.drawRoundedRect(QRectF(2 + i * 2, 4 + i * 4, 16, 9), 2, 2);
    }
    return pm;
}

QPixmap drawRecording(const QColor &colour, bool playing)
{
    QPixmap pm(kIconSize, kIconSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(QRectF(4, 3, 16, 18));
    p.setBrush(colour);
    // A playing recording gets a triangle and any other gets a dot, both in the given colour on a
    // light page.
    if (playing) {
        QPainterPath play;
        play.moveTo(9, 7);
        play.lineTo(17, 12);
        play.lineTo(9, 17);
        play.closeSubpath();
        p.drawPath(play);
    } else {
        p.drawEllipse(QPointF(12, 12), 4, 4);
    }
    return pm;
}

} // namespace

QIcon CameraTree::icon(CameraIcon kind)
{
    // Drawn once per state.
    static std::array<QIcon, 7> icons;
    // Indexing modulo 7 keeps any enum value inside the array. Each entry is drawn on first use
    // and then reused; an entry that drawIcon leaves null is tried again on the next call.
    QIcon &cached = icons[static_cast<size_t>(kind) % icons.size()];
    if (cached.isNull())
        cached = drawIcon(kind);
    return cached;
}

QIcon CameraTree::drawIcon(CameraIcon kind)
{
    // The body colour marks the state. NoTemplate reverses the scheme with a white body and a red
    // lens, and only Device uses the box shape.
    switch (kind) {
    case CameraIcon::Idle:
        return QIcon(drawCamera(QColor(170, 170, 170), QColor(90, 90, 90), false));
    case CameraIcon::Starting:
        return QIcon(drawCamera(QColor(235, 200, 60), QColor(90, 70, 10), false));
    case CameraIcon::Streaming:
        return QIcon(drawCamera(QColor(80, 190, 90), QColor(20, 70, 30), false));
    case CameraIcon::Stopped:
        return QIcon(drawCamera(QColor(110, 130, 170), QColor(40, 50, 80), false));
    case CameraIcon::Error:
        return QIcon(drawCamera(QColor(215, 70, 60), QColor(90, 20, 20), false));
    case CameraIcon::NoTemplate:
        return QIcon(drawCamera(QColor(240, 240, 240), QColor(215, 70, 60), false));
    case CameraIcon::Device:
        return QIcon(drawCamera(QColor(150, 120, 190), QColor(60, 40, 90), true));
    }
    return {};
}

CameraTree::CameraTree(CameraTreeOwner &owner, QWidget *parent) : QTreeWidget(parent), m_owner(owner)
{
    setObjectName(QStringLiteral("Cameras list"));
    setHeaderHidden(true);
    setIconSize(QSize(kIconSize, kIconSize));
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // In-place renaming starts from the edit key or a click on an already selected item, and only
    // on items that makeItem marks editable.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Drops default to a move, but dropEvent still never lets the widget move items itself.
    setDefaultDropAction(Qt::MoveAction);
    m_filling = true;
    m_root = makeItem(nullptr, QStringLiteral("Cameras"), TreeNode{TreeNodeKind::Root});
    addTopLevelItem(m_root);
    m_root->setIcon(0, QIcon(drawRoot()));
    m_root->setExpanded(true);
    m_filling = false;
    // Selection changes and double clicks go to the owner, expansion lists children lazily, and
    // itemChanged runs edited().
    QObject::connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { m_owner.treeSelectionChanged(); });
    QObject::connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) { expand(item); });
    QObject::connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int) { edited(item); });
    QObject::connect(this, &QTreeWidget::itemDoubleClicked, this,
                     [this](QTreeWidgetItem *item, int) { m_owner.treeDoubleClicked(nodeOfItem(item)); });
}

QTreeWidgetItem *CameraTree::makeItem(QTreeWidgetItem *parent, const QString &text, const TreeNode &node)
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem;
    item->setText(0, text);
    // The whole node is packed into one unsigned value, so nodeOfItem and the drag data can
    // restore it.
    item->setData(0, kDataRole, static_cast<uint32_t>(nodeData(node)));
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Groups, cameras and devices can be renamed, dragged and dropped on; recordings can only be
    // dragged. The root and the year, month and day levels are only enabled and selectable.
    if (node.kind == TreeNodeKind::Group || node.kind == TreeNodeKind::Camera || node.kind == TreeNodeKind::Device)
        flags |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
    if (node.kind == TreeNodeKind::Recording)
        flags |= Qt::ItemIsDragEnabled;
    if (node.kind == TreeNodeKind::Group || node.kind == TreeNodeKind::Camera || node.kind == TreeNodeKind::Device)
        flags |= Qt::ItemIsDropEnabled;
    item->setFlags(flags);
    return item;
}

TreeNode CameraTree::nodeOfItem(const QTreeWidgetItem *item)
{
    // A null item gives a default TreeNode, so callers need not test for null.
    if (!item)
        return {};
    return nodeOf(item->data(0, kDataRole).toUInt());
}

TreeNode CameraTree::selectedNode() const
{
    const QList<QTreeWidgetItem *> items = selectedItems();
    // The tree allows only single selection, so the first selected item is the selection.
    return items.isEmpty() ? TreeNode{} : nodeOfItem(items.front());
}

QTreeWidgetItem *CameraTree::groupItem(uint32_t groupSlot) const
{
    // This is a linear search of the root's children by group slot; it returns null when the slot
    // has no item.
    for (int i = 0; i < m_root->childCount(); ++i) {
        QTreeWidgetItem *g = m_root->child(i);
        if (nodeOfItem(g).groupSlot == static_cast<int32_t>(groupSlot))
            return g;
    }
    return nullptr;
}

QTreeWidgetItem *CameraTree::cameraItem(uint32_t groupSlot, uint32_t cameraIndex) const
{
    QTreeWidgetItem *g = groupItem(groupSlot);
    if (!g)
        return nullptr;
    for (int i = 0; i < g->childCount(); ++i)
        if (nodeOfItem(g->child(i)).cameraIndex == static_cast<int32_t>(cameraIndex))
            return g->child(i);
    return nullptr;
}

bool CameraTree::addGroupNode(uint32_t groupSlot, std::string_view name, uint32_t)
{
    // Slots at or above config::kGroupSlots are refused. An existing item for the slot is first
    // deleted with its children, so a slot never appears twice, and the new item is appended last.
    if (groupSlot >= config::kGroupSlots)
        return false;
    m_filling = true;
    if (QTreeWidgetItem *old = groupItem(groupSlot))
        delete old;
    QTreeWidgetItem *g = makeItem(m_root, QString::fromUtf8(name.data(), static_cast<int>(name.size())),
                                  TreeNode{TreeNodeKind::Group, static_cast<int32_t>(groupSlot)});
    g->setIcon(0, QIcon(drawFolder(QColor(230, 190, 90))));
    g->setExpanded(true);
    m_root->setExpanded(true);
    m_filling = false;
    return true;
}

bool CameraTree::addCameraNode(uint32_t groupSlot, uint32_t cameraIndex, std::string_view label, uint32_t)
{
    // Adding fails when the group has no item, so groups must be added before their cameras.
    QTreeWidgetItem *g = groupItem(groupSlot);
    if (!g)
        return false;
    m_filling = true;
    const CameraIcon state = m_owner.treeCameraIcon(groupSlot, cameraIndex);
    // A camera whose owner reports the Device icon becomes a Device node. This changes its icon
    // but not its editing, dragging or dropping rules.
    const TreeNodeKind kind = state == CameraIcon::Device ? TreeNodeKind::Device : TreeNodeKind::Camera;
    QTreeWidgetItem *c = makeItem(g, QString::fromUtf8(label.data(), static_cast<int>(label.size())),
                                  TreeNode{kind, static_cast<int32_t>(groupSlot), static_cast<int32_t>(cameraIndex)});
    c->setIcon(0, icon(state));
    // The shown state is remembered so refreshCameras can skip unchanged items.
    c->setData(0, kIconRole, static_cast<int>(state) + 1);
    // Its recordings are listed when it is expanded.
    c->setChildIndicatorPolicy(m_owner.treeRecordFolder(groupSlot, cameraIndex).empty()
                                   ? QTreeWidgetItem::DontShowIndicator
                                   : QTreeWidgetItem::ShowIndicator);
    g->setExpanded(true);
    m_filling = false;
    return true;
}

bool CameraTree::removeGroup(uint32_t groupSlot)
{
    // A slot without an item gives null, and deleting null does nothing, so this always reports
    // success.
    delete groupItem(groupSlot);
    return true;
}

bool CameraTree::repaint()
{
    viewport()->update();
    return true;
}

void CameraTree::setGroupText(uint32_t groupSlot, const QString &text)
{
    if (QTreeWidgetItem *g = groupItem(groupSlot)) {
        // m_filling is raised so the text change is not handed to edited() as a user rename.
        m_filling = true;
        g->setText(0, text);
        m_filling = false;
    }
}

void CameraTree::rebuildGroup(uint32_t groupSlot)
{
    QTreeWidgetItem *g = groupItem(groupSlot);
    const config::GroupRecord *group = config::GroupSlots::instance().record(groupSlot);
    if (!g || !group)
        return;
    // The selection is captured before the children are deleted and restored afterwards by camera
    // index. After a reorder it therefore stays on the same position, not on the same camera.
    const TreeNode selected = selectedNode();
    m_filling = true;
    qDeleteAll(g->takeChildren());
    // The group text is reset from the configuration record, which also replaces any text the user
    // typed.
    g->setText(0, QString::fromStdString(group->name));
    m_filling = false;
    for (uint32_t i = 0; i < group->cameraCount(); ++i) {
        const config::GroupCamera &camera = group->cameras[i];
        std::string *name = nullptr;
        // The name is looked up only for cameras with a template slot, and is used only when the
        // lookup returns 0 with a non-null string. Cameras without a slot are labelled with their
        // template file's name part.
        const bool have = camera.templateSlot != config::kNoTemplateSlot &&
                          config::lookupItemInSlot(camera.templateSlot, 0, "Camera name", &name) == 0 && name;
        const std::string label = camera.templateSlot == config::kNoTemplateSlot
                                      ? std::string(config::fileNamePart(camera.templateFile))
                                      : cameraNodeLabel(have, have ? std::string_view(*name) : std::string_view());
        // addCameraNode raises and lowers m_filling itself.
        addCameraNode(groupSlot, i, label, 0);
    }
    if (selected.groupSlot == static_cast<int32_t>(groupSlot) && selected.cameraIndex >= 0)
        if (QTreeWidgetItem *c = cameraItem(groupSlot, static_cast<uint32_t>(selected.cameraIndex)))
            setCurrentItem(c);
}

void CameraTree::refreshCameras()
{
    m_filling = true;
    // Only icons are updated here; children whose node lacks a group slot or camera index are
    // skipped.
    for (int i = 0; i < m_root->childCount(); ++i) {
        QTreeWidgetItem *g = m_root->child(i);
        for (int j = 0; j < g->childCount(); ++j) {
            const TreeNode n = nodeOfItem(g->child(j));
            if (n.groupSlot < 0 || n.cameraIndex < 0)
                continue;
            const CameraIcon state =
                m_owner.treeCameraIcon(static_cast<uint32_t>(n.groupSlot), static_cast<uint32_t>(n.cameraIndex));
            QTreeWidgetItem *c = g->child(j);
            // An icon is redrawn only when the owner's state differs from the stored one, e.g. a
            // stored 3 against a state of 2.
            if (c->data(0, kIconRole).toInt() != static_cast<int>(state) + 1) {
                c->setData(0, kIconRole, static_cast<int>(state) + 1);
                c->setIcon(0, icon(state));
            }
        }
    }
    m_filling = false;
}

QString CameraTree::nodePath(const QTreeWidgetItem *item) const
{
    QStringList parts;
    const QTreeWidgetItem *at = item;
    // Walks up from the item, prepending each level's text, until it reaches the camera or device,
    // whose record folder starts the path.
    while (at) {
        const TreeNode n = nodeOfItem(at);
        if (n.kind == TreeNodeKind::Camera || n.kind == TreeNodeKind::Device) {
            const std::string folder =
                m_owner.treeRecordFolder(static_cast<uint32_t>(n.groupSlot), static_cast<uint32_t>(n.cameraIndex));
            if (folder.empty())
                return {};
            // The folder loses its last character before the parts are joined with '/'. Folder F
            // with year Y, month M, day D and recording R gives
            // F-without-its-last-character/Y/M/D/R.
            parts.prepend(QString::fromStdString(folder.substr(0, folder.size() - 1)));
            return parts.join(QLatin1Char('/'));
        }
        // This relies on Year through Recording being consecutive enum values. The root, groups
        // and any other node give an empty path, as does a camera without a record folder.
        if (n.kind < TreeNodeKind::Year || n.kind > TreeNodeKind::Recording)
            return {};
        parts.prepend(at->text(0));
        at = at->parent();
    }
    return {};
}

QString CameraTree::selectedPath() const
{
    const QList<QTreeWidgetItem *> items = selectedItems();
    return items.isEmpty() ? QString() : nodePath(items.front());
}

void CameraTree::expand(QTreeWidgetItem *item)
{
    const TreeNode n = nodeOfItem(item);
    recordings::ListKind kind;
    uint32_t capacity = 0, width = 0;
    TreeNodeKind childKind;
    // Each expandable level picks the next listing kind, its capacity and its entry width; other
    // nodes, such as groups, list nothing here.
    switch (n.kind) {
    case TreeNodeKind::Camera:
    case TreeNodeKind::Device:
        kind = recordings::ListKind::Years, capacity = recordings::kYearCapacity, width = 8;
        childKind = TreeNodeKind::Year;
        break;
    case TreeNodeKind::Year:
        kind = recordings::ListKind::Months, capacity = recordings::kMonthCapacity, width = 8;
        childKind = TreeNodeKind::Month;
        break;
    case TreeNodeKind::Month:
        kind = recordings::ListKind::Days, capacity = recordings::kDayCapacity, width = 8;
        childKind = TreeNodeKind::Day;
        break;
    case TreeNodeKind::Day:
        kind = recordings::ListKind::Recordings, capacity = recordings::kFileCapacity;
        width = recordings::kFileEntryWidth;
        childKind = TreeNodeKind::Recording;
        break;
    default:
        return;
    }
    const QString path = nodePath(item);
    m_filling = true;
    // Old children are deleted and the folder is listed again on every expansion, so the list
    // matches the folder at that moment.
    qDeleteAll(item->takeChildren());
    std::vector<std::string> names;
    // An empty path, e.g. a camera without a record folder, skips the listing and leaves no
    // children.
    if (!path.isEmpty())
        recordings::ListRecordingFolder(path.toStdString(), static_cast<uint32_t>(kind), names, capacity, width);
    sortNewestFirst(names);
    for (const std::string &name : names) {
        QTreeWidgetItem *child =
            makeItem(item, QString::fromStdString(name), TreeNode{childKind, n.groupSlot, n.cameraIndex});
        if (childKind == TreeNodeKind::Recording) {
            const bool playing = m_owner.treeRecordingPlaying(nodePath(child));
            const bool excerpt = recordings::isExcerptName(name);
            // Playing recordings are blue with a triangle. Otherwise excerpts are orange and the
            // rest red, both with a dot.
            child->setIcon(0, QIcon(drawRecording(playing   ? QColor(60, 160, 230)
                                                  : excerpt ? QColor(230, 160, 40)
                                                            : QColor(210, 60, 50),
                                                  playing)));
        } else {
            // Year, month and day items show an expand indicator before they have children, so
            // opening them triggers the next listing.
            child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
    }
    // With nothing listed, the indicator is hidden while the item has no children.
    if (names.empty())
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    m_filling = false;
}

void CameraTree::edited(QTreeWidgetItem *item)
{
    // Changes made while m_filling is set come from the tree's own code, not from the user.
    if (m_filling)
        return;
    const TreeNode n = nodeOfItem(item);
    const std::string typed = item->text(0).toStdString();
    // The owner receives the node and the typed text as UTF-8. On refusal the group is rebuilt
    // from the configuration, which replaces the typed text on both group and camera items.
    if (!m_owner.treeRelabel(n, typed)) {
        // Refused: the owner puts the old name back.
        if (n.kind == TreeNodeKind::Group)
            rebuildGroup(static_cast<uint32_t>(n.groupSlot));
        else if (n.groupSlot >= 0)
            rebuildGroup(static_cast<uint32_t>(n.groupSlot));
    }
}

bool CameraTree::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // Tooltips are handled here rather than per item, so the text comes from the owner at the
        // moment of hovering.
        auto *help = static_cast<QHelpEvent *>(event);
        QTreeWidgetItem *item = itemAt(help->pos());
        // Over empty space any tooltip is hidden and the event is consumed.
        if (!item) {
            QToolTip::hideText();
            return true;
        }
        const QString path = nodePath(item);
        const QString text = m_owner.treeTooltip(nodeOfItem(item), path).trimmed();
        // The path and position are remembered only for recordings, so tooltipReady can later
        // refresh just a recording's tooltip.
        m_tipPath = nodeOfItem(item).kind == TreeNodeKind::Recording ? path : QString();
        m_tipPos = help->globalPos();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport(), visualItemRect(item), kTipShowMs);
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

void CameraTree::tooltipReady(const QString &path)
{
    // The tooltip is refreshed only while one is shown for the same recording path; an empty path
    // never matches.
    if (path.isEmpty() || path != m_tipPath || !QToolTip::isVisible())
        return;
    // The item under the remembered position must still map to that path, in case the tree changed
    // under it.
    QTreeWidgetItem *item = itemAt(viewport()->mapFromGlobal(m_tipPos));
    if (!item || nodePath(item) != path)
        return;
    // The owner is asked again, and the tip is shown again at the same place for the same time.
    const QString text = m_owner.treeTooltip(nodeOfItem(item), path).trimmed();
    QToolTip::showText(m_tipPos, text, viewport(), visualItemRect(item), kTipShowMs);
}

QStringList CameraTree::mimeTypes() const
{
    // Drags within the tree use the node type; file drops come in as a URI list.
    return {QString::fromLatin1(kNodeMimeType), QStringLiteral("text/uri-list")};
}

QMimeData *CameraTree::mimeData(const QList<QTreeWidgetItem *> &items) const
{
    if (items.isEmpty())
        return nullptr;
    auto *mime = new QMimeData;
    const QTreeWidgetItem *item = items.front();
    // Only the first dragged item is encoded, as its packed node in decimal. For a recording, a
    // second line holds its path, which acceptsDrop and dropEvent skip by reading only the first
    // line.
    QByteArray data = QByteArray::number(item->data(0, kDataRole).toUInt());
    if (nodeOfItem(item).kind == TreeNodeKind::Recording)
        data += '\n' + nodePath(item).toUtf8();
    mime->setData(QString::fromLatin1(kNodeMimeType), data);
    return mime;
}

bool CameraTree::acceptsDrop(const QMimeData *mime, const QPoint &pos, QTreeWidgetItem **target) const
{
    // target is set to the item under the point even when the drop is refused.
    QTreeWidgetItem *over = itemAt(pos);
    *target = over;
    const TreeNode to = nodeOfItem(over);
    if (mime->hasFormat(QString::fromLatin1(kNodeMimeType))) {
        const TreeNode from = nodeOf(mime->data(QString::fromLatin1(kNodeMimeType)).split('\n').front().toUInt());
        // Node drops are allowed only from a camera or device onto another camera or device in the
        // same group, so recordings and groups cannot be dropped within the tree.
        return (from.kind == TreeNodeKind::Camera || from.kind == TreeNodeKind::Device) &&
               (to.kind == TreeNodeKind::Camera || to.kind == TreeNodeKind::Device) && from.groupSlot == to.groupSlot &&
               from.cameraIndex != to.cameraIndex;
    }
    // URL drops are allowed only onto a group item.
    return mime->hasUrls() && to.kind == TreeNodeKind::Group;
}

void CameraTree::dragEnterEvent(QDragEnterEvent *event)
{
    // Entry accepts any drag that carries either format; whether a point is a valid target is
    // decided per position in dragMoveEvent.
    if (event->mimeData()->hasFormat(QString::fromLatin1(kNodeMimeType)) || event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CameraTree::dragMoveEvent(QDragMoveEvent *event)
{
    QTreeWidgetItem *target = nullptr;
    if (acceptsDrop(event->mimeData(), event->position().toPoint(), &target)) {
        // URL drops are shown as copies, node drops as moves.
        event->setDropAction(event->mimeData()->hasUrls() ? Qt::CopyAction : Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CameraTree::dropEvent(QDropEvent *event)
{
    QTreeWidgetItem *target = nullptr;
    // The drop is checked again at its final position.
    if (!acceptsDrop(event->mimeData(), event->position().toPoint(), &target)) {
        event->ignore();
        return;
    }
    // The tree itself never moves items: the owner changes the group, then the tree is rebuilt.
    event->setDropAction(Qt::IgnoreAction);
    // Because IgnoreAction is reported, the drag source is not told to remove anything after the
    // drop.
    event->accept();
    const TreeNode to = nodeOfItem(target);
    if (event->mimeData()->hasFormat(QString::fromLatin1(kNodeMimeType))) {
        const TreeNode from =
            nodeOf(event->mimeData()->data(QString::fromLatin1(kNodeMimeType)).split('\n').front().toUInt());
        // The owner gets the dragged and target camera indices within one group; the group is
        // rebuilt only when the owner accepts the reorder.
        if (m_owner.treeReorder(static_cast<uint32_t>(from.groupSlot), static_cast<uint32_t>(from.cameraIndex),
                                static_cast<uint32_t>(to.cameraIndex)))
            rebuildGroup(static_cast<uint32_t>(from.groupSlot));
        return;
    }
    // Each dropped local file is passed on with the target group slot; other URLs are skipped.
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            m_owner.treeFileDropped(static_cast<uint32_t>(to.groupSlot), url.toLocalFile().toStdString());
}

void CameraTree::contextMenuEvent(QContextMenuEvent *event)
{
    // The item under the pointer is made current first, so the owner's menu acts on it. Over empty
    // space the selection stays as it is and the menu is still requested.
    if (QTreeWidgetItem *item = itemAt(event->pos()))
        setCurrentItem(item);
    m_owner.treeContextMenu(event->globalPos());
}

} // namespace ui
