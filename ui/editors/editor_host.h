// What the list-view editors need from the rest of the program. The desktop implements it
// (the camera tree, the group flows and the camera runtime live there); the editors never
// reach them otherwise.
//
// Main thread only. Every call returns at once and must not call back into the editors
// (no Open..., no close) before it returns.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

inline constexpr uint32_t kNoTemplateSlot = 0xFFFFFFFFu; // an editor's template of its own

class EditorHost {
public:
    virtual ~EditorHost() = default;

    // A camera configuration editor wrote a template file. templateSlot: the template slot it
    // edits, or kNoTemplateSlot for a template of its own (one started with "Create camera
    // template...", or one saved under a new name before). savedAs: written under a new name
    // (fileName); the slot's own file and record are then unchanged and the editor goes on
    // with the new file as a template of its own. The tree updates the template's camera
    // nodes (their "Camera name").
    virtual void templateSaved(uint32_t templateSlot, const std::string &fileName, bool savedAs) = 0;

    // True while a camera runs on the template of this slot: camera and display threads read
    // its record without a lock, so a save then writes the file and leaves the record's items
    // as they are (they take effect with "Reload camera configuration" once the camera stops).
    virtual bool templateRunning(uint32_t templateSlot) = 0;

    // True while a camera template of the group is in use by a camera: its load order is then
    // locked ("Group %s has camera template(s) in use ...").
    virtual bool groupInUse(uint32_t groupSlot) = 0;

    // "&Save" of a group settings editor, after the editor put its values into the record:
    // the program's group save (save-as when the group has no file name yet). 0, or the
    // flow's result after its own messages (a cancelled dialog included).
    virtual uint32_t saveGroup(uint32_t groupSlot) = 0;

    // The group's camera load order changed in its record (the group is marked modified):
    // the tree lists the group's cameras again in the new order.
    virtual void groupOrderChanged(uint32_t groupSlot) = 0;

    // The preferences file was written; config::preferences() already holds the new values.
    virtual void preferencesSaved() = 0;
};

} // namespace ui
