// Processor cores and the monitor work area.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct CoreCount {
    uint32_t physical = 0; // cores (hyper-threads of one core count once)
    uint32_t logical = 0;  // logical processors this process may run on
};

// Counts the cores this process may use, from sched_getaffinity and the topology in
// /sys/devices/system/cpu. 0; when the topology is unreadable each logical processor counts
// as a core. Never leaves physical or logical at 0 on success.
uint32_t CountCores(CoreCount &out);

// The number of distinct cores among the logical processors cpus, from the topology under
// cpuRoot (normally /sys/devices/system/cpu): processors with the same package, die and core
// id are hyper-threads of one core. 0 when the topology of any of them cannot be read.
uint32_t countTopologyCores(const std::string &cpuRoot, const std::vector<uint32_t> &cpus);

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The UI installs a provider that finds the work area of the monitor nearest a rectangle
// (null: the primary monitor). Until then, or when it finds none, MonitorWorkArea gives
// 0, 0, 1024, 600.
using WorkAreaProvider = std::function<bool(const Rect *nearRect, Rect &workArea)>;
void setWorkAreaProvider(WorkAreaProvider provider);
Rect MonitorWorkArea(const Rect *nearRect = nullptr);

} // namespace platform
