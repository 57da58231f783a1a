#include "platform/core/Memory.h"

#include <sys/mman.h>

namespace memory {

namespace {

void* g_reserve = nullptr;
std::size_t g_reserveSize = 0; // as asked for, also while released

// A mapping that reserves address space only: no page of it is ever touched.
void* MapAddressSpace(std::size_t bytes) noexcept
{
    void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

} // namespace

void EnsureRoom(std::size_t bytes, const char* text)
{
    void* room = MapAddressSpace(bytes);
    if (!room) {
        throw OutOfMemory(text);
    }
    ::munmap(room, bytes);
}

void HoldReserve(std::size_t bytes) noexcept
{
    ReleaseReserve();
    g_reserveSize = bytes;
    RestoreReserve();
}

void ReleaseReserve() noexcept
{
    if (g_reserve) {
        ::munmap(g_reserve, g_reserveSize);
        g_reserve = nullptr;
    }
}

void RestoreReserve() noexcept
{
    if (!g_reserve && g_reserveSize > 0) {
        g_reserve = MapAddressSpace(g_reserveSize);
    }
}

} // namespace memory
