#include "kernel_select.h"

#include "upscaler_error.h"

#if defined(TARN_UPSCALER_X86) && defined(_MSC_VER)
#include <intrin.h>
#endif

namespace tarn::upscaler {
namespace {

struct CpuFeatures
{
    bool avx2 = false; // with FMA
    bool avx512 = false;
};

CpuFeatures detectCpu()
{
    CpuFeatures f;
#if defined(TARN_UPSCALER_X86) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    f.avx512 = f.avx2 && __builtin_cpu_supports("avx512f");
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
        const bool ymmState = (xcr0 & 0x6) == 0x6;
        const bool zmmState = (xcr0 & 0xe6) == 0xe6;
        f.avx2 = ymmState && fma && ((r[1] >> 5) & 1);
        f.avx512 = f.avx2 && zmmState && ((r[1] >> 16) & 1);
    }
#endif
    return f;
}

std::vector<const ConvKernels *> usableKernels()
{
    std::vector<const ConvKernels *> list;
#if defined(TARN_UPSCALER_X86)
    const CpuFeatures cpu = detectCpu();
    if (cpu.avx512)
        list.push_back(avx512Kernels());
    if (cpu.avx2)
        list.push_back(avx2Kernels());
#endif
    list.push_back(&genericKernels());
    return list;
}

int alignUp(int n, int to)
{
    return (n + to - 1) / to * to;
}

} // namespace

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
    throw UpscalerError(QStringLiteral("convolution kernels '%1' cannot run here; available: %2")
                            .arg(name, availableKernels().join(QLatin1String(", "))));
}

PackedNetwork packNetwork(const SrNetwork &net, const ConvKernels &kernels)
{
    PackedNetwork packed;
    packed.kernels = &kernels;
    for (const ConvStage &stage : net.convs) {
        PackedConv conv;
        const int cin = stage.inChannels;
        const int cout = stage.outChannels;
        const int padded = alignUp(cout, kChannelAlign);
        conv.inChannels = cin;
        conv.outChannels = padded;
        conv.prelu = !stage.slopes.empty();
        conv.weights.resize(std::size_t(padded) * 9 * cin);
        conv.bias.resize(std::size_t(padded));
        conv.slopes.resize(std::size_t(padded));
        for (int co0 = 0; co0 < padded; co0 += kernels.coBlock) {
            const int block = std::min(kernels.coBlock, padded - co0);
            float *dst = conv.weights.data() + std::size_t(co0) * 9 * cin;
            for (int ky = 0; ky < 3; ++ky)
                for (int kx = 0; kx < 3; ++kx)
                    for (int ci = 0; ci < cin; ++ci)
                        for (int j = 0; j < block; ++j, ++dst) {
                            const int co = co0 + j;
                            if (co < cout)
                                *dst = stage.weights[((std::size_t(co) * cin + ci) * 3 + ky) * 3 + kx];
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
