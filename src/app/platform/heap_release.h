#pragma once

namespace tarn {

/// Gives the pages that freed heap memory still occupies back to the system. glibc keeps them
/// mapped for later allocations; start-up frees a good deal it never needs again. Returns whether
/// anything was given back; does nothing where the C library offers no such call.
bool releaseFreedHeap();

} // namespace tarn
