/*
 * Counts the processors set in the affinity mask that the system reports, and falls back to the
 * hardware thread count when the mask cannot be read.
 */
#include "usable_cores.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace tarn::upscaler {

int usableCores()
{
    // hardware_concurrency may return 0 when the count is unknown.
    const int fallback = int(std::max(1u, std::thread::hardware_concurrency()));
#if defined(__linux__)
    // The mask may be wider than cpu_set_t on large machines: grow it until the call fits.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 4) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (!set)
            return fallback;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int rc = sched_getaffinity(0, size, set);
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0)
            return std::max(1, count);
        // EINVAL means that the mask was too small; a larger one would not cure other errors.
        if (errno != EINVAL)
            break;
    }
    return fallback;
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return fallback;
    int count = 0;
    // Each turn clears the lowest set bit: 1100, 1000, 0 counts 2.
    for (; process; process &= process - 1)
        ++count;
    return std::max(1, count);
#else
    return fallback;
#endif
}

} // namespace tarn::upscaler
