#include "platform/loader_tables_release.h"

#if defined(__linux__)
#include <cstdint>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tarn {

#if defined(__linux__)

namespace {

struct Range
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

bool relocatesReadOnlySegments(const ElfW(Dyn) * dynamic)
{
    for (const ElfW(Dyn) *entry = dynamic; entry->d_tag != DT_NULL; ++entry)
        if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
            return true;
    return false;
}

// The tables lie in the segment at the start of the file that is only read (linkers that keep code
// out of it, the default for years). An object laid out otherwise has no such segment and is left
// as it is.
Range tableSegment(const dl_phdr_info &info)
{
    Range tables;
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info.dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && segment.p_offset == 0 && segment.p_flags == PF_R &&
            segment.p_filesz == segment.p_memsz) {
            tables.begin = info.dlpi_addr + segment.p_vaddr;
            tables.end = tables.begin + segment.p_filesz;
        }
    }
    // Pages that relocation writes to are private copies, which must stay: those made read-only
    // afterwards, and anything of an object that relocates its read-only segments.
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info.dlpi_phdr[i];
        const std::uintptr_t begin = info.dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_GNU_RELRO && begin < tables.end && begin + segment.p_memsz > tables.begin)
            return {};
        if (segment.p_type == PT_DYNAMIC &&
            relocatesReadOnlySegments(reinterpret_cast<const ElfW(Dyn) *>(begin)))
            return {};
    }
    return tables;
}

// dl_iterate_phdr holds the loader's lock on its list of objects while it calls this, the lock that
// glibc's dlclose holds while it unmaps (musl's never unmaps): no object's addresses can go to other
// memory while its pages are released.
int releaseTablesOf(dl_phdr_info *info, size_t, void *released)
{
    // The program itself has an empty name; the kernel's vDSO, which has no file, a bare one.
    if (!info->dlpi_name || (info->dlpi_name[0] != '\0' && info->dlpi_name[0] != '/'))
        return 0;
    const Range tables = tableSegment(*info);
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // Whole pages only: the last one may hold the start of the next segment in the file.
    const std::uintptr_t begin = (tables.begin + page - 1) & ~(page - 1);
    const std::uintptr_t end = tables.end & ~(page - 1);
    if (begin >= end)
        return 0;
    // The mapping is private and its pages were never written: dropping them loses nothing, and
    // a later read faults them in again from the file.
    if (madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED) == 0)
        *static_cast<std::size_t *>(released) += end - begin;
    return 0;
}

} // namespace

std::size_t releaseLoaderTables()
{
    std::size_t released = 0;
    dl_iterate_phdr(releaseTablesOf, &released);
    return released;
}

#else

std::size_t releaseLoaderTables()
{
    return 0;
}

#endif

} // namespace tarn
