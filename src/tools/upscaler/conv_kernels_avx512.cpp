// AVX-512 FP32 convolution rows: every layer in single precision.

#include "conv_tile_avx512.h"

namespace tarn::upscaler {
namespace {

void convRow(const ConvRowJob &job)
{
    avx512::convRow<64, false, false>(job);
}

const ConvKernels kKernels{"avx512", 64, false, convRow};

} // namespace

const ConvKernels *avx512Kernels()
{
    return &kKernels;
}

} // namespace tarn::upscaler
