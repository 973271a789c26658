#include "kernel_select.h"

#include "upscaler_error.h"

#include <cstdint>
#include <cstring>

#if defined(TARN_UPSCALER_X86) && defined(_MSC_VER)
#include <intrin.h>
#endif
#if defined(TARN_UPSCALER_X86) && defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tarn::upscaler {
namespace {

struct CpuFeatures
{
    bool avx2 = false; // with FMA
    bool avx512 = false;
    bool avx512Bf16 = false;
    bool amx = false; // BF16 tiles, and the system lets this process use them
};

#if defined(TARN_UPSCALER_X86) && defined(__linux__)
// Linux hands out the large tile state only on request, once per process.
bool requestTileState()
{
    constexpr long kArchReqXcompPerm = 0x1023;
    constexpr long kXfeatureXtiledata = 18;
    return syscall(SYS_arch_prctl, kArchReqXcompPerm, kXfeatureXtiledata) == 0;
}
#elif defined(TARN_UPSCALER_X86) && defined(_MSC_VER)
// Windows enables the tile state for every process that the system supports it for.
bool requestTileState()
{
    constexpr unsigned long long kTileState = (1ull << 17) | (1ull << 18);
    return (_xgetbv(0) & kTileState) == kTileState;
}
#elif defined(TARN_UPSCALER_X86)
bool requestTileState()
{
    return false; // no known way to ask this system for the tile state
}
#endif

CpuFeatures detectCpu()
{
    CpuFeatures f;
#if defined(TARN_UPSCALER_X86) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    f.avx512 = f.avx2 && __builtin_cpu_supports("avx512f");
    f.avx512Bf16 = f.avx512 && __builtin_cpu_supports("avx512bf16");
    f.amx = f.avx512Bf16 && __builtin_cpu_supports("amx-tile") && __builtin_cpu_supports("amx-bf16");
#elif defined(TARN_UPSCALER_X86) && defined(_MSC_VER)
    int r[4];
    __cpuid(r, 0);
    const int maxLeaf = r[0];
    __cpuid(r, 1);
    const bool osxsave = (r[2] >> 27) & 1;
    const bool fma = (r[2] >> 12) & 1;
    if (osxsave && maxLeaf >= 7) {
        const unsigned long long xcr0 = _xgetbv(0);
        __cpuidex(r, 7, 0);
        const int maxSubLeaf = r[0];
        const bool ymmState = (xcr0 & 0x6) == 0x6;
        const bool zmmState = (xcr0 & 0xe6) == 0xe6;
        f.avx2 = ymmState && fma && ((r[1] >> 5) & 1);
        f.avx512 = f.avx2 && zmmState && ((r[1] >> 16) & 1);
        const bool amxBf16 = (r[3] >> 22) & 1;
        const bool amxTile = (r[3] >> 24) & 1;
        if (maxSubLeaf >= 1) {
            __cpuidex(r, 7, 1);
            f.avx512Bf16 = f.avx512 && ((r[0] >> 5) & 1);
        }
        f.amx = f.avx512Bf16 && amxBf16 && amxTile;
    }
#endif
#if defined(TARN_UPSCALER_X86)
    f.amx = f.amx && requestTileState();
#endif
    return f;
}

struct Candidate
{
    const ConvKernels *kernels;
    bool usable;
};

// Every kernel set of this build, fastest first, and whether this processor runs it.
std::vector<Candidate> candidates()
{
    std::vector<Candidate> list;
#if defined(TARN_UPSCALER_X86)
    static const CpuFeatures cpu = detectCpu();
    list.push_back({amxKernels(), cpu.amx});
    list.push_back({avx512Bf16Kernels(), cpu.avx512Bf16});
    list.push_back({avx512Kernels(), cpu.avx512});
    list.push_back({avx2Kernels(), cpu.avx2});
#endif
    list.push_back({&genericKernels(), true});
    return list;
}

std::vector<const ConvKernels *> usableKernels()
{
    std::vector<const ConvKernels *> list;
    for (const Candidate &c : candidates())
        if (c.usable)
            list.push_back(c.kernels);
    return list;
}

// In BF16 form only the first layer reads FP32 (the picture); every later layer reads BF16
// features and sums in FP32. Rounding enters about evenly at every layer, through weights and
// features alike, so no single layer holds the error: on six whole 320x180 frames against the
// float64 reference (bench/upscaler_accuracy.py), the largest difference is 8 levels with BF16
// everywhere and still 6 with the last seven layers in FP32, which would cost a third of the speed.

// Nearest BF16 value, ties to even, as the processor's own conversion rounds.
std::uint16_t toBf16(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if ((bits & 0x7fffffffu) > 0x7f800000u) // NaN stays NaN
        return std::uint16_t((bits >> 16) | 0x40);
    bits += 0x7fffu + ((bits >> 16) & 1u);
    return std::uint16_t(bits >> 16);
}

int alignUp(int n, int to)
{
    return (n + to - 1) / to * to;
}

} // namespace

QStringList knownKernels()
{
    QStringList names;
    for (const Candidate &c : candidates())
        names << QLatin1String(c.kernels->name);
    return names;
}

QStringList availableKernels()
{
    QStringList names;
    for (const ConvKernels *k : usableKernels())
        names << QLatin1String(k->name);
    return names;
}

const ConvKernels &selectKernels(const QString &name)
{
    const std::vector<const ConvKernels *> usable = usableKernels();
    if (name.isEmpty())
        return *usable.front();
    for (const ConvKernels *k : usable)
        if (name == QLatin1String(k->name))
            return *k;
    if (!knownKernels().contains(name))
        throw UpscalerError(QStringLiteral("unknown convolution kernels '%1'; known: %2")
                                .arg(name, knownKernels().join(QLatin1String(", "))));
    throw UpscalerError(QStringLiteral("convolution kernels '%1' cannot run here; available: %2")
                            .arg(name, availableKernels().join(QLatin1String(", "))));
}

PackedNetwork packNetwork(const SrNetwork &net, const ConvKernels &kernels)
{
    PackedNetwork packed;
    packed.kernels = &kernels;
    const int last = int(net.convs.size()) - 1;
    for (int layer = 0; layer <= last; ++layer) {
        const ConvStage &stage = net.convs[std::size_t(layer)];
        PackedConv conv;
        const int cin = stage.inChannels;
        const int cout = stage.outChannels;
        const int padded = alignUp(cout, kChannelAlign);
        conv.inBf16 = kernels.bf16 && layer > 0;
        conv.outBf16 = kernels.bf16 && layer < last; // the last layer's sums make the picture
        conv.inChannels = conv.inBf16 ? alignUp(cin, 2) : cin;
        conv.outChannels = padded;
        conv.prelu = !stage.slopes.empty();
        const int steps = conv.inBf16 ? conv.inChannels / 2 : cin; // weight words per kernel tap
        conv.weights.resize(std::size_t(padded) * 9 * steps);
        conv.bias.resize(std::size_t(padded));
        conv.slopes.resize(std::size_t(padded));
        const auto weight = [&](int co, int ci, int ky, int kx) {
            return co < cout && ci < cin ? stage.weights[((std::size_t(co) * cin + ci) * 3 + ky) * 3 + kx]
                                         : 0.0f;
        };
        for (int co0 = 0; co0 < padded; co0 += kernels.coBlock) {
            const int block = std::min(kernels.coBlock, padded - co0);
            float *dst = conv.weights.data() + std::size_t(co0) * 9 * steps;
            for (int ky = 0; ky < 3; ++ky)
                for (int kx = 0; kx < 3; ++kx)
                    for (int step = 0; step < steps; ++step)
                        for (int j = 0; j < block; ++j, ++dst) {
                            const int co = co0 + j;
                            if (!conv.inBf16) {
                                *dst = weight(co, step, ky, kx);
                                continue;
                            }
                            const std::uint32_t pair = std::uint32_t(toBf16(weight(co, 2 * step, ky, kx))) |
                                                       std::uint32_t(toBf16(weight(co, 2 * step + 1, ky, kx)))
                                                           << 16;
                            std::memcpy(dst, &pair, sizeof pair);
                        }
        }
        for (int co = 0; co < cout; ++co) {
            conv.bias[std::size_t(co)] = stage.bias[std::size_t(co)];
            if (conv.prelu)
                conv.slopes[std::size_t(co)] = stage.slopes[std::size_t(co)];
        }
        packed.convs.push_back(std::move(conv));
    }
    return packed;
}

} // namespace tarn::upscaler
