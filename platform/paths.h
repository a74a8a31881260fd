// Where the program keeps its files, the data folder, folder creation and the data-path join.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char *kVendorFolder = "Tallpines";
inline constexpr const char *kProductName = "Wardhouse2_RAVO";
inline constexpr uint32_t kMaxPath = 260; // characters, terminator included

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share. Without $HOME the
// account database gives the home folder (and without that, tempDir() stands in for it).
std::string xdgDataHome();
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::string xdgConfigHome();
// $XDG_RUNTIME_DIR when it is an absolute path, else /tmp/wh2-<uid> (created 0700). Empty
// when that folder is not a folder owned by this user (another user may have planted it).
std::string xdgRuntimeDir();
// $TMPDIR when it is an absolute path, else /tmp.
std::string tempDir();
// $XDG_CONFIG_HOME/Tallpines/Wardhouse2_RAVO/run-record
std::string runRecordPath();

// A path is absolute when it starts with '/' or '\', or has ':' as its second character.
bool isAbsolutePath(std::string_view path);

// "a/./b//c/../d" -> "a/b/d", lexically (links are not followed; ".." above the root stays
// at the root): one file spelt two ways must compare equal.
std::string normalizePath(std::string_view path);

// Creates the folder and every missing parent, each user-only (0700). A folder, or a file,
// of that name already there counts as success. 0, 87 for an empty path, else the system error.
uint32_t MakeFolder(const std::string &path);

// The data folder of this run, set once by the run record at start-up (empty when unusable).
// Thread-safe.
void setDataFolder(std::string folder);
std::string dataFolder();

// Joins a file name to the data folder:
//   - an absolute name is copied as it is;
//   - otherwise: data folder, then "/<subFolder>/" when subFolder is not empty, then the name.
//     With an empty subFolder a single '/' separates a non-empty data folder from the name.
// capacity counts characters with room for a terminator (so at most capacity - 1 are
// written); *length receives the result's length in characters. 87 for a null argument or
// when the result would not fit (out is then left empty).
uint32_t DataPathJoin(std::string *out, uint32_t capacity, uint32_t *length, const char *name, const char *subFolder);

} // namespace platform
