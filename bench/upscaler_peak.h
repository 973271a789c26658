#pragma once
// The processor's single-precision fused multiply-add peak, measured: a loop of independent FMAs
// on every vector register, so nothing but the FMA units limits it.

namespace tarn::bench {

struct FmaPeak
{
    const char *isa = "none"; // widest vector set measured
    int lanes = 0;            // floats per vector
    double perCoreCpu = 0;    // multiply-adds per CPU-second of one thread
    double allCoresWall = 0;  // multiply-adds per wall-clock second, one thread per core
};

FmaPeak measureFmaPeak(int threads, double seconds);

} // namespace tarn::bench
