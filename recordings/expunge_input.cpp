// The expunge job's copy of the open groups, taken on the main thread.
#include "expunge.h"

#include "config/groups.h"
#include "config/preferences.h"
#include "config/templates.h"

namespace recordings {

namespace {

// Strips spaces and tabs from both ends only: "  7 days\t" becomes "7 days", and an all-blank
// value becomes empty.
std::string trimmed(std::string_view text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

} // namespace

ExpungeInput snapshotOpenGroups(const config::Preferences &prefs)
{
    ExpungeInput input;
    input.expungeRemoteSrd = prefs.expungeRemoteSrd;
    config::GroupSlots &groups = config::GroupSlots::instance();
    config::TemplateSlots &templates = config::TemplateSlots::instance();
    // Every slot is visited and empty ones are skipped, so a group's position in input.groups need
    // not equal its slot number.
    for (uint32_t slot = 0; slot < config::kGroupSlots; ++slot) {
        const config::GroupRecord *record = groups.record(slot);
        if (!record)
            continue;
        ExpungeGroup group;
        group.name = record->name;
        group.basePath = record->basePath;
        group.keepDays = record->keepDays;
        for (const config::GroupCamera &member : record->cameras) {
            ExpungeCamera camera;
            camera.templateSlot = member.templateSlot;
            camera.templateFile = member.templateFile;
            // An out-of-range template slot gets a null record without calling templates.record.
            const config::TemplateRecord *tpl =
                member.templateSlot < config::kTemplateSlots ? templates.record(member.templateSlot) : nullptr;
            // Without a template, slotValid is false and the name, folder and keep-days text stay
            // empty, but the slot and file are still kept.
            camera.slotValid = tpl != nullptr;
            if (tpl) {
                camera.cameraName = trimmed(config::templateValue(tpl, "Camera name"));
                camera.recordFolder = trimmed(config::templateValue(tpl, "Record folder"));
                // The keep-days value stays text; nothing here parses it.
                camera.keepDays = trimmed(config::templateValue(tpl, "Keep recordings, days"));
            }
            group.cameras.push_back(std::move(camera));
        }
        input.groups.push_back(std::move(group));
    }
    return input;
}

} // namespace recordings
