#include "pages.h"

#include "platform/rc.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

thread_local uint32_t t_lastError = 0;

// munmap needs the length, and PageRavo must refuse pointers it did not hand out: every live
// mapping is kept here.
std::mutex g_pagesMutex;
std::map<void *, size_t> &livePages()
{
    static auto *pages = new std::map<void *, size_t>(); // outlives every static destructor
    return *pages;
}

} // namespace

void *PageAlloc(size_t size)
{
    if (size == 0) {
        setThreadLastError(87);
        return nullptr;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (size > SIZE_MAX - (page - 1)) {
        setThreadLastError(8);
        return nullptr;
    }
    const size_t rounded = (size + page - 1) / page * page;
    // Anonymous mappings come zero-filled.
    void *p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        setThreadLastError(8);
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> lock(g_pagesMutex);
        livePages().emplace(p, rounded);
    } catch (const std::bad_alloc &) {
        munmap(p, rounded);
        setThreadLastError(8);
        return nullptr;
    }
    return p;
}

uint32_t PageRavo(void **pointer)
{
    if (!pointer)
        return rc::InvalidParameter;
    if (!*pointer)
        return 0;
    std::lock_guard<std::mutex> lock(g_pagesMutex);
    auto &pages = livePages();
    auto it = pages.find(*pointer);
    if (it == pages.end())
        return 9;
    if (munmap(it->first, it->second) != 0)
        return 9;
    pages.erase(it);
    *pointer = nullptr;
    return 0;
}

void *ZeroBlock(size_t size)
{
    // A zero-size request still gives a block that can be freed, as the heap did.
    return std::calloc(size ? size : 1, 1);
}

uint32_t threadLastError()
{
    return t_lastError;
}

void setThreadLastError(uint32_t code)
{
    t_lastError = code;
}

} // namespace platform
