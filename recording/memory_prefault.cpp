/*
 * Asks the kernel ahead of time for the memory behind a large buffer, through madvise where the
 * system headers offer the advice.
 */
#include "recording/memory_prefault.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace mirast {

void prefaultForWrite(void* data, std::size_t bytes)
{
    // Below a few pages the single faults cost less than the calls.
    constexpr std::size_t kWorthwhile = 256 * 1024;
    if (bytes < kWorthwhile)
        return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so the range shrinks to whole pages: with 4096-byte
    // pages, data at 5000 starts at 8192.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end <= begin)
        return;
    auto* first = reinterpret_cast<void*>(begin);
#ifdef MADV_HUGEPAGE
    ::madvise(first, end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    ::madvise(first, end - begin, MADV_POPULATE_WRITE);
#endif
}

} // namespace mirast
