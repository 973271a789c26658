// AVX-512 BF16 convolution rows: features between layers in BF16, two channels per dot-product
// step and twice the multiply-adds of FP32 per instruction; sums, bias and PReLU stay FP32.

#include "conv_tile_avx512.h"

namespace tarn::upscaler {
namespace {

const ConvKernels kKernels{"avx512bf16", 64, true, avx512::convRowAnyForm<64>};

} // namespace

const ConvKernels *avx512Bf16Kernels()
{
    return &kKernels;
}

} // namespace tarn::upscaler
