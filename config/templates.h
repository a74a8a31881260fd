// Camera templates: one camera's configuration, loaded once into a template slot and shared
// by every group and editor that uses it (in-use count), looked up by item name or number by
// the program and by the camera drivers, and saved back by the camera-configuration editor.
//
// Threads: slots and records are changed on the main thread only; camera threads read the
// items of a template they hold a use of.
#pragma once

#include "platform/rc.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

inline constexpr uint32_t kTemplateSlots = 100;  // distinct templates loaded at once
inline constexpr uint32_t kTemplateReadOnly = 1; // TemplateRecord::flags bit 0

// Items the program itself looks up, by number or by name.
inline constexpr uint32_t kItemCameraName = 100;
inline constexpr uint32_t kItemCameraDriver = 101;
inline constexpr uint32_t kItemMdDriver = 105;
inline constexpr uint32_t kItemCiDriver = 106;
inline constexpr uint32_t kItemAudioDriver = 111;
inline constexpr uint32_t kItemRecordFolder = 121;
inline constexpr uint32_t kItemSpecial = 131;
inline constexpr uint32_t kItemKeepDays = 141;
inline constexpr uint32_t kItemMaxRingPeriod = 151;
inline constexpr uint32_t kItemMacrosFolder = 161;

// The name of a host item number ("Camera name" for 100, ...), or null for an unknown number.
const char *hostItemName(uint32_t itemNumber);

struct TemplateItem {
    std::string name;  // at most 40 characters; empty for a continuation
    std::string value; // at most 260 characters
};

struct TemplateRecord {
    uint32_t flags = 0;              // kTemplateReadOnly
    bool utf16 = false;              // the file began with a byte-order mark
    int32_t inUse = 0;               // never below 0
    bool modified = false;           // set by the editor, cleared by a successful save
    std::string fileName;            // as the loader received it (relative: under "templates")
    std::vector<TemplateItem> items; // file order; continuations have empty names

    bool readOnly() const { return (flags & kTemplateReadOnly) != 0; }
};

// Credential read result: low 16 bits 0x4040, bits 16-23 our basis number, bits 24-31 the
// basis found in the file (0: untagged).
inline constexpr uint32_t kCredentialMismatch = 0x4040;
inline bool isCredentialMismatch(uint32_t result)
{
    return (result & 0xFFFF) == kCredentialMismatch;
}
uint32_t expectedBasis(uint32_t result); // bits 16-23
uint32_t foundBasis(uint32_t result);    // bits 24-31
const char *basisName(uint32_t basis);   // shown in the mismatch message
// "CRYPTO KEY TYPE MISMATCH\r\nCrypto basis expected: %s \r\nCrypto basis found: %s\r\n\r\n"
// with the two basis names of a mismatch result.
std::string credentialMismatchText(uint32_t result);
// The code the credential questions show for a mismatch: "not supported" (the key type).
inline constexpr uint32_t kCredentialMismatchShownCode = rc::NotSupported;

// Reads one template file (two passes): 0, 2 (cannot open), 9102 (no item, or items and
// values do not pair up), or a credential result (the mismatch result of credentials.h, or
// 13 for a credential whose blocks are not whole). blankCredentials empties every credential
// value instead of decoding it. Applies the camera-name character rule. path is named as for
// templateFullPath; out.fileName receives it unchanged and out.flags is 0 (the loader and
// the editor set read-only). out is only changed on success.
uint32_t readTemplate(const std::string &path, bool blankCredentials, TemplateRecord &out);

// The same reader on the bytes of a file held in memory (fuzzing, tests); out.fileName is
// kept.
uint32_t parseTemplate(std::string_view bytes, bool blankCredentials, TemplateRecord &out);

// The text saveTemplate writes for the record ("\n" line ends, credentials scrambled): 0, or
// EOVERFLOW / EINVAL as saveTemplate when it would not read back as the same items.
uint32_t formatTemplate(const TemplateRecord &record, std::string *text);

// Writes the record to fileName (joined with the "templates" folder unless absolute) in the
// item form, credentials scrambled: 0, 5 when the file cannot be created, else the errno of
// the failed write. Clears the modified flag on success. The old file survives any failure.
// Names are written cut to 39 characters and values trimmed, as the reader would take them.
// Nothing is written when the text would not read back as the same items: EOVERFLOW for a
// credential longer than kMaxCredentialBytes (184 UTF-8 bytes), EINVAL for a value with a
// line break or a zero byte, or a line longer than the reader's line buffer. A nameless
// first item (read from an "i:" line with a blank name) is written with an empty "i:" line,
// so that it reads back. A new file is user-only (0600). Does not check read-only: the
// editor's flow does.
uint32_t saveTemplate(const std::string &fileName, TemplateRecord &record);

// The item lookup. itemNumber 0 means "by name". value receives a pointer into the record
// (valid while the record lives), index the item's position. 0 found, 2 not found,
// 5 no record, 87 unknown item number. Names compare ignoring case (A-Z), the first equal
// one in file order wins; nameless continuations never match. "Record folder" and "Macros
// folder" are trimmed and lose one trailing '/' or '\' (the stored value is changed, so a
// further lookup removes a further one; the value is only written when it changes, and the
// first lookup of a folder item belongs on the main thread).
uint32_t lookupItem(TemplateRecord *record, uint32_t itemNumber, std::string_view name, std::string **value,
                    uint32_t *index = nullptr);
// A read-only lookup for the program's own reads of a running camera's template ("Special",
// "Auto-restart camera", "Record folder"): the value of the first item of that name (A-Z
// ignoring case), its own value only. Nameless continuation items belong to the drivers'
// reads through the item lookup service and never change what the program itself does
// (an "Auto-restart camera" of "no" followed by a continuation stays "no"). "" when missing
// or without a record. Changes nothing, so a camera thread may read the template of its
// running camera.
std::string templateValue(const TemplateRecord *record, std::string_view name);

// The same for the record of a template slot: 87 for a slot index out of range, 5 for an
// empty slot.
uint32_t lookupItemInSlot(uint32_t slot, uint32_t itemNumber, std::string_view name, std::string **value,
                          uint32_t *index = nullptr);

// "Camera name" keeps A-Z a-z 0-9 space - . @ _; every other character becomes '_'.
std::string applyCameraNameRule(std::string_view name);

// The file name part (after the last '/' or '\').
std::string_view fileNamePart(std::string_view path);
// "ro_" in any case: loads read-only, cannot be saved under its own name.
bool hasReadOnlyPrefix(std::string_view path);
// "ro_wht_" in any case: cannot be added to a group.
bool hasNoGroupPrefix(std::string_view path);

// The full path of a template file name: absolute names unchanged, others under "templates"
// of the data folder (DataPathJoin). Every '\' is taken as '/', and "." / ".." / "//" are
// resolved lexically, so that every spelling of one file gives one path. Empty for an empty
// name or one that does not fit 260 characters.
std::string templateFullPath(const std::string &fileName);
// A save target that must be refused: the name part begins with "ro_" (any case), or the
// file exists and this user may not write it.
bool isTemplateReadOnlyTarget(const std::string &fileName);

// The fixed table of template slots.
class TemplateSlots {
public:
    static TemplateSlots &instance();

    // 0 and *slot; 1 no free slot; 87 bad arguments; or a readTemplate result. A file already
    // loaded (same full path ignoring case) gets one more use of its slot and nothing else.
    // flags: the group's flags (kTemplateReadOnly makes a newly loaded template read-only
    // too). A new record is also read-only when its name part begins with "ro_" or the user
    // may not write the file.
    uint32_t load(const std::string &fileName, uint32_t flags, bool blankCredentials, uint32_t *slot);
    // One use less; the record is freed at zero. 87 for a bad or empty slot.
    uint32_t release(uint32_t slot);
    // Adds a use (an editor opening a template a group uses). 87 for a bad or empty slot.
    uint32_t addUse(uint32_t slot);
    // Reads the slot's file again into its record (items and UTF-16 flag; uses and flags
    // stay): 0, 87 for a bad or empty slot, or the readTemplate result, in which case the
    // record is left as it was. Refusing a reload while the template is in use is the
    // caller's part (template_flows.h).
    uint32_t reload(uint32_t slot);
    // Drops every use and record (shutdown, tests).
    void releaseAll();

    TemplateRecord *record(uint32_t slot);
    std::optional<uint32_t> isLoaded(const std::string &fileName) const;

    uint32_t loadedCount() const; // "Unique templates"
    uint32_t inUseTotal() const;  // sum of all in-use counts

private:
    std::unique_ptr<TemplateRecord> m_slots[kTemplateSlots];
    std::string m_fullPaths[kTemplateSlots];
};

// " \r\n Groups: %u (max. %u)\r\n Unique templates: %u (max. %u) \r\n All templates in-use ..."
std::string templateStatisticsText(uint32_t groups, uint32_t groupLimit, uint32_t templates, uint32_t templateLimit,
                                   uint32_t inUseTotal);
// " \r\n Templates in group: %u "
std::string groupTemplateStatisticsText(uint32_t templatesInGroup);

} // namespace config
