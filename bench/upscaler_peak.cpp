#include "upscaler_peak.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TARN_BENCH_X86 1
#endif

namespace tarn::bench {
namespace {

double threadCpuSeconds()
{
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
#else
    return double(std::clock()) / CLOCKS_PER_SEC;
#endif
}

#if defined(TARN_BENCH_X86)
// 24 independent accumulators: enough to cover FMA latency times throughput on current cores.
__attribute__((target("avx512f"))) long long fmaLoop512(long long iterations)
{
    __m512 acc[24];
    for (int i = 0; i < 24; ++i)
        acc[i] = _mm512_set1_ps(0.001f * float(i));
    const __m512 a = _mm512_set1_ps(0.99999f);
    const __m512 b = _mm512_set1_ps(1e-6f);
    for (long long k = 0; k < iterations; ++k) {
#pragma GCC unroll 24
        for (int i = 0; i < 24; ++i)
            acc[i] = _mm512_fmadd_ps(acc[i], a, b);
    }
    float lanes[16];
    float sum = 0;
    for (int i = 0; i < 24; ++i) {
        _mm512_storeu_ps(lanes, acc[i]);
        for (float v : lanes)
            sum += v;
    }
    return sum == 12345.0f ? 1 : 0; // keeps the loop alive
}

__attribute__((target("avx2,fma"))) long long fmaLoop256(long long iterations)
{
    __m256 acc[12];
    for (int i = 0; i < 12; ++i)
        acc[i] = _mm256_set1_ps(0.001f * float(i));
    const __m256 a = _mm256_set1_ps(0.99999f);
    const __m256 b = _mm256_set1_ps(1e-6f);
    for (long long k = 0; k < iterations; ++k) {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i)
            acc[i] = _mm256_fmadd_ps(acc[i], a, b);
    }
    float lanes[8];
    float sum = 0;
    for (int i = 0; i < 12; ++i) {
        _mm256_storeu_ps(lanes, acc[i]);
        for (float v : lanes)
            sum += v;
    }
    return sum == 12345.0f ? 1 : 0;
}
#endif

struct Loop
{
    long long (*run)(long long) = nullptr;
    int lanes = 0;
    int accumulators = 0;
};

// Multiply-adds per CPU-second of this thread over about `seconds`.
double rate(const Loop &loop, double seconds)
{
    long long iterations = 1 << 16;
    for (;;) {
        const double t0 = threadCpuSeconds();
        loop.run(iterations);
        const double t = threadCpuSeconds() - t0;
        if (t >= seconds)
            return double(iterations) * loop.accumulators * loop.lanes / t;
        iterations *= 2;
    }
}

} // namespace

FmaPeak measureFmaPeak(int threads, double seconds)
{
    FmaPeak peak;
    Loop loop;
#if defined(TARN_BENCH_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        loop = Loop{fmaLoop512, 16, 24};
        peak.isa = "avx512";
    } else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        loop = Loop{fmaLoop256, 8, 12};
        peak.isa = "avx2";
    }
#endif
    if (!loop.run)
        return peak;
    peak.lanes = loop.lanes;
    rate(loop, 0.05); // wake the clocks up
    peak.perCoreCpu = rate(loop, seconds);

    // All cores at once, timed by the wall clock: what the machine gives while loaded as it is.
    std::vector<std::thread> workers;
    std::atomic<long long> sink{0};
    const long long iterations = (long long)(peak.perCoreCpu * seconds / (loop.accumulators * loop.lanes));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&] { sink += loop.run(iterations); });
    for (std::thread &t : workers)
        t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak.allCoresWall = double(iterations) * threads * loop.accumulators * loop.lanes / wall;
    return sink.load() == -1 ? FmaPeak{} : peak;
}

} // namespace tarn::bench
