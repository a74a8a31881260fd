#include "system_info.h"

#include "platform/errno_map.h"
#include "platform/file_io.h"
#include "platform/rc.h"

#include <cerrno>
#include <charconv>
#include <mutex>
#include <sched.h>
#include <set>
#include <tuple>
#include <unistd.h>

namespace platform {

namespace {

// A topology file holds one decimal number and a newline.
bool readNumber(const std::string &path, long &value)
{
    std::string text;
    if (readWholeFile(path, text, 64) != 0)
        return false;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// The processors this process may run on. The set grows until the kernel's mask fits, so
// machines with more than CPU_SETSIZE processors are counted too.
uint32_t allowedCpus(std::vector<uint32_t> &cpus)
{
    for (size_t count = CPU_SETSIZE; count <= (1u << 20); count *= 2) {
        cpu_set_t *set = CPU_ALLOC(count);
        if (!set)
            return 8;
        const size_t bytes = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            for (size_t cpu = 0; cpu < count; ++cpu)
                if (CPU_ISSET_S(cpu, bytes, set))
                    cpus.push_back(static_cast<uint32_t>(cpu));
            CPU_FREE(set);
            return 0;
        }
        const int err = errno;
        CPU_FREE(set);
        if (err != EINVAL)
            return rcFromErrno(err);
    }
    return rc::InvalidParameter;
}

std::mutex g_providerMutex;
WorkAreaProvider g_provider;

} // namespace

uint32_t countTopologyCores(const std::string &cpuRoot, const std::vector<uint32_t> &cpus)
{
    std::set<std::tuple<long, long, long>> cores;
    for (uint32_t cpu : cpus) {
        const std::string topology = cpuRoot + "/cpu" + std::to_string(cpu) + "/topology/";
        long package = 0;
        long core = 0;
        if (!readNumber(topology + "physical_package_id", package) || !readNumber(topology + "core_id", core))
            return 0;
        // Packages with several dies may number cores per die; older kernels have no die_id.
        long die = 0;
        if (!readNumber(topology + "die_id", die))
            die = 0;
        cores.emplace(package, die, core);
    }
    return static_cast<uint32_t>(cores.size());
}

uint32_t CountCores(CoreCount &out)
{
    std::vector<uint32_t> cpus;
    if (uint32_t rc = allowedCpus(cpus); rc != 0)
        return rc;
    if (cpus.empty())
        return rc::InvalidParameter; // the kernel always allows at least the processor we run on
    out.logical = static_cast<uint32_t>(cpus.size());
    const uint32_t physical = countTopologyCores("/sys/devices/system/cpu", cpus);
    out.physical = physical != 0 ? physical : out.logical;
    return 0;
}

void setWorkAreaProvider(WorkAreaProvider provider)
{
    std::lock_guard<std::mutex> lock(g_providerMutex);
    g_provider = std::move(provider);
}

Rect MonitorWorkArea(const Rect *nearRect)
{
    WorkAreaProvider provider;
    {
        std::lock_guard<std::mutex> lock(g_providerMutex);
        provider = g_provider;
    }
    Rect area;
    if (provider && provider(nearRect, area))
        return area;
    return Rect{0, 0, 1024, 600};
}

} // namespace platform
