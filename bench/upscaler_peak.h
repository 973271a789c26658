#pragma once
// The processor's multiply-add peak for each of the upscaler's paths, measured: a loop of
// independent multiply-add instructions of that path on every register, so nothing but the
// arithmetic units limits it.

namespace tarn::bench {

struct Peak
{
    bool measured = false; // false when this build or processor has no loop for the path
    const char *instruction = "";
    double perCoreCpu = 0;   // multiply-adds per CPU-second of one thread
    double allCoresWall = 0; // multiply-adds per wall-clock second, one thread per core
};

/// `path` is one of the upscaler's path names (amx, avx512bf16, avx512, avx2, generic).
Peak measurePeak(const char *path, int threads, double seconds);

} // namespace tarn::bench
