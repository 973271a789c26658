#pragma once
// How many processor cores this process may run on: its affinity mask, not the machine's count
// (under `taskset -c 2,3` that is 2 on a machine of any size).

namespace tarn::upscaler {

/// At least 1.
int usableCores();

} // namespace tarn::upscaler
