// The camera tree: root "Cameras", the open groups, their cameras in load order, and below a
// camera the recordings in its record folder by year, month and day (listed when a node is
// expanded, newest first). The group flows put group and camera nodes in and take them out
// (config::GroupTreeView); the desktop (CameraTreeOwner) decides what relabelling, reordering
// and drops do, and gives the tooltips and the camera states the icons follow.
//
// Drags: a camera or group node can be dropped on another camera of its group (reorder) or on
// a CamWin (mime type kNodeMimeType with the node's data); a template file from the file
// manager can be dropped on a group (add camera). GUI thread.
#pragma once

#include "config/group_flows.h"
#include "ui/model/camera_tree.h"

#include <QIcon>
#include <QTreeWidget>

#include <array>

namespace ui {

inline constexpr const char *kNodeMimeType = "application/x-wardhouse2-tree-node";

// The state a camera node's icon shows.
enum class CameraIcon : uint8_t { Idle, Starting, Streaming, Stopped, Error, NoTemplate, Device };

class CameraTreeOwner {
public:
    virtual ~CameraTreeOwner() = default;
    virtual void treeSelectionChanged() = 0;
    // A new label typed in place: true to keep it (the owner changed the group or template).
    virtual bool treeRelabel(const TreeNode &node, const std::string &typed) = 0;
    // A camera dragged onto another camera of its group: true when the order changed.
    virtual bool treeReorder(uint32_t groupSlot, uint32_t from, uint32_t to) = 0;
    // A file from the file manager dropped on a group node.
    virtual void treeFileDropped(uint32_t groupSlot, const std::string &path) = 0;
    virtual QString treeTooltip(const TreeNode &node, const QString &path) = 0;
    // The camera's record folder (ends in '/'; empty when it has none).
    virtual std::string treeRecordFolder(uint32_t groupSlot, uint32_t cameraIndex) = 0;
    virtual CameraIcon treeCameraIcon(uint32_t groupSlot, uint32_t cameraIndex) = 0;
    // A recording is being played in a CamWin (its icon shows it).
    virtual bool treeRecordingPlaying(const QString &path) = 0;
    virtual void treeContextMenu(const QPoint &globalPos) = 0;
    // A double click on a node (a camera: start it in a free CamWin).
    virtual void treeDoubleClicked(const TreeNode &node) = 0;
};

class CameraTree final : public QTreeWidget, public config::GroupTreeView {
public:
    explicit CameraTree(CameraTreeOwner &owner, QWidget *parent = nullptr);

    QTreeWidgetItem *root() const { return m_root; }
    // The selected node (kind None when nothing is selected), and the item of a node.
    TreeNode selectedNode() const;
    QTreeWidgetItem *groupItem(uint32_t groupSlot) const;
    QTreeWidgetItem *cameraItem(uint32_t groupSlot, uint32_t cameraIndex) const;
    // The full path of a recording-level node: the record folder, then year, month, day and file.
    QString nodePath(const QTreeWidgetItem *item) const;
    QString selectedPath() const;

    // Rebuilds a group's camera nodes from its record (after a reorder, add, remove, reload).
    void rebuildGroup(uint32_t groupSlot);
    // Icons and texts of every camera node follow their cameras.
    void refreshCameras();
    void setGroupText(uint32_t groupSlot, const QString &text);

    // The text of a tooltip that was being read is there: shown again if its item is still
    // the one the tip is for.
    void tooltipReady(const QString &path);

    static QIcon icon(CameraIcon kind);
    static QIcon drawIcon(CameraIcon kind);

    // config::GroupTreeView
    bool addGroupNode(uint32_t groupSlot, std::string_view name, uint32_t nodeData) override;
    bool addCameraNode(uint32_t groupSlot, uint32_t cameraIndex, std::string_view label, uint32_t nodeData) override;
    bool removeGroup(uint32_t groupSlot) override;
    bool repaint() override;

    // The node data of an item (kind None for none).
    static TreeNode nodeOfItem(const QTreeWidgetItem *item);

protected:
    bool viewportEvent(QEvent *event) override;
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;
    QStringList mimeTypes() const override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void expand(QTreeWidgetItem *item);
    void edited(QTreeWidgetItem *item);
    bool acceptsDrop(const QMimeData *mime, const QPoint &pos, QTreeWidgetItem **target) const;
    QTreeWidgetItem *makeItem(QTreeWidgetItem *parent, const QString &text, const TreeNode &node);

    CameraTreeOwner &m_owner;
    QTreeWidgetItem *m_root = nullptr;
    bool m_filling = false; // item changes made by the program, not edits
    QString m_tipPath;      // the recording whose tooltip shows
    QPoint m_tipPos;
};

} // namespace ui
