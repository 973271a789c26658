/*
 * Measures how many multiply-adds the processor does per second with loops of register-only
 * arithmetic. measurePeak asks loopFor for the loop that matches a path name and that the
 * processor supports, has rate time it on the calling thread, then runs it on several threads at
 * once against the wall clock. A loop only counts iterations; macsPerIteration turns them into
 * multiply-adds, so that figure has to change together with a loop's accumulators or vector width.
 */
#include "upscaler_peak.h"

#include "amx_tile_config.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
// The loops need target attributes and __builtin_cpu_supports, which GCC and Clang provide;
// without this macro loopFor returns an empty Loop for any path.
#define TARN_BENCH_X86 1
#endif
#if defined(TARN_BENCH_X86) && defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tarn::bench {
namespace {

// CPU time leaves out the spells in which the thread waits for a core, so other load on the
// machine disturbs the single-thread figure less.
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
// 24 independent accumulators: enough to cover latency times throughput on current cores.
__attribute__((target("avx512f"))) long long fmaLoop512(long long iterations)
{
    __m512 acc[24];
    for (int i = 0; i < 24; ++i)
        acc[i] = _mm512_set1_ps(0.001f * float(i));
    // Repeating x * 0.99999 + 0.000001 draws x towards about 0.1, so the values neither overflow
    // nor sink into slow denormals. With the accumulators, the two constants take 26 of the 32 zmm
    // registers.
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

// One dot-product instruction: 16 lanes x 2 BF16 products.
__attribute__((target("avx512f,avx512bf16"))) long long dotLoopBf16(long long iterations)
{
    __m512 acc[24];
    for (int i = 0; i < 24; ++i)
        acc[i] = _mm512_set1_ps(0.001f * float(i));
    const __m512bh a = _mm512_cvtne2ps_pbh(_mm512_set1_ps(0.5f), _mm512_set1_ps(0.25f));
    const __m512bh b = _mm512_cvtne2ps_pbh(_mm512_set1_ps(1e-6f), _mm512_set1_ps(1e-6f));
    for (long long k = 0; k < iterations; ++k) {
#pragma GCC unroll 24
        for (int i = 0; i < 24; ++i)
            acc[i] = _mm512_dpbf16_ps(acc[i], a, b);
    }
    float lanes[16];
    float sum = 0;
    for (int i = 0; i < 24; ++i) {
        _mm512_storeu_ps(lanes, acc[i]);
        for (float v : lanes)
            sum += v;
    }
    return sum == 12345.0f ? 1 : 0;
}

__attribute__((target("avx2,fma"))) long long fmaLoop256(long long iterations)
{
    // Twelve accumulators and two constants fit the 16 ymm registers; with 24 they would spill,
    // and the loop would measure loads and stores as well.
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

// The base instruction set has no fused multiply-add: a multiply and an add per lane.
long long mulAddLoop128(long long iterations)
{
    __m128 acc[12];
    for (int i = 0; i < 12; ++i)
        acc[i] = _mm_set1_ps(0.001f * float(i));
    const __m128 a = _mm_set1_ps(0.99999f);
    const __m128 b = _mm_set1_ps(1e-6f);
    for (long long k = 0; k < iterations; ++k) {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i)
            acc[i] = _mm_add_ps(_mm_mul_ps(acc[i], a), b);
    }
    float lanes[4];
    float sum = 0;
    for (int i = 0; i < 12; ++i) {
        _mm_storeu_ps(lanes, acc[i]);
        for (float v : lanes)
            sum += v;
    }
    return sum == 12345.0f ? 1 : 0;
}

// Four independent result tiles, each 16 x 16 sums of 16 BF16 pairs per instruction.
__attribute__((target("amx-tile,amx-bf16"))) long long tileLoop(long long iterations)
{
    const tarn::upscaler::TileConfig config = tarn::upscaler::eightFullTiles();
    alignas(64) static std::uint16_t operand[16 * 32] = {};
    alignas(64) float sums[16 * 16];
    // The tile configuration belongs to the thread, so the function that a worker runs loads it
    // itself, before the first tile instruction, which would fault without it.
    _tile_loadconfig(&config);
    _tile_zero(0);
    _tile_zero(1);
    _tile_zero(2);
    _tile_zero(3);
    _tile_loadd(4, operand, 64);
    _tile_loadd(5, operand, 64);
    _tile_loadd(6, operand, 64);
    _tile_loadd(7, operand, 64);
    for (long long k = 0; k < iterations; ++k) {
        // The four pairings of operands 4, 5 with 6, 7 write to different tiles, so none of these
        // instructions waits for the result of another in the same round.
        _tile_dpbf16ps(0, 4, 6);
        _tile_dpbf16ps(1, 4, 7);
        _tile_dpbf16ps(2, 5, 6);
        _tile_dpbf16ps(3, 5, 7);
    }
    _tile_stored(0, sums, 64);
    _tile_release();
    return sums[0] == 12345.0f ? 1 : 0;
}

bool tilesAllowed()
{
#if defined(__linux__)
    // The kernel is asked once; the static keeps its answer for later calls.
    static const bool allowed = syscall(SYS_arch_prctl, 0x1023, 18) == 0;
    return allowed;
#else
    return true;
#endif
}
#endif

struct Loop
{
    long long (*run)(long long) = nullptr;
    double macsPerIteration = 0;
    const char *instruction = "";
};

Loop loopFor(const char *path)
{
#if defined(TARN_BENCH_X86)
    __builtin_cpu_init();
    const auto is = [path](const char *name) { return std::strcmp(path, name) == 0; };
    // The kernel is asked for the tiles only after the processor reports them, as && stops at the
    // first false. One iteration is 4 tiles x 256 sums x 32 products = 32768 multiply-adds.
    if (is("amx") && __builtin_cpu_supports("amx-bf16") && tilesAllowed())
        return {tileLoop, 4.0 * 16 * 16 * 32, "tdpbf16ps"};
    if (is("avx512bf16") && __builtin_cpu_supports("avx512bf16"))
        return {dotLoopBf16, 24.0 * 32, "vdpbf16ps zmm"};
    if (is("avx512") && __builtin_cpu_supports("avx512f"))
        return {fmaLoop512, 24.0 * 16, "vfmadd zmm"};
    if (is("avx2") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return {fmaLoop256, 12.0 * 8, "vfmadd ymm"};
    if (is("generic"))
        return {mulAddLoop128, 12.0 * 4, "mulps+addps xmm"};
#else
    (void)path;
#endif
    return {};
}

// Multiply-adds per CPU-second of this thread over about `seconds`.
double rate(const Loop &loop, double seconds)
{
    // The count doubles from 4096 until one run lasts long enough, and that run alone is rated:
    // with 0.05 s wanted, runs of 0.02, 0.04 and 0.08 s end at the third.
    long long iterations = 1 << 12;
    for (;;) {
        const double t0 = threadCpuSeconds();
        loop.run(iterations);
        const double t = threadCpuSeconds() - t0;
        if (t >= seconds)
            return double(iterations) * loop.macsPerIteration / t;
        iterations *= 2;
    }
}

} // namespace

Peak measurePeak(const char *path, int threads, double seconds)
{
    Peak peak;
    const Loop loop = loopFor(path);
    if (!loop.run)
        return peak;
    peak.instruction = loop.instruction;
    rate(loop, 0.05); // wake the clocks up
    peak.perCoreCpu = rate(loop, seconds);

    // All cores at once, timed by the wall clock: what the machine gives while loaded as it is.
    std::vector<std::thread> workers;
    std::atomic<long long> sink{0};
    // Each worker gets the iterations one thread does in about `seconds`: at 1e11 multiply-adds
    // per second, 1 s and 384 per iteration, some 260 million.
    const long long iterations = (long long)(peak.perCoreCpu * seconds / loop.macsPerIteration);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&] { sink += loop.run(iterations); });
    for (std::thread &t : workers)
        t.join();
    // The time runs until the last worker is joined, so one slow core lowers the figure for the
    // whole machine.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak.allCoresWall = double(iterations) * threads * loop.macsPerIteration / wall;
    peak.measured = sink.load() != -1;
    return peak;
}

} // namespace tarn::bench
