// AVX2 + FMA convolution rows: 16 registers, so the tile is 16 output channels (two vectors of 8)
// times 6 pixels. Same per-value chain of fused multiply-adds as the AVX-512 kernels.

#include "conv_kernels.h"

#include <immintrin.h>

namespace tarn::upscaler {
namespace {

constexpr int kBlock = 16;

// Computes NP neighbouring pixels of one 16-channel block, from x to x + NP - 1, which must lie
// inside the row. With NP = 6 the sums take 12 registers, the two weight vectors 2 and the
// broadcast input 1, so 15 of the 16 are in use and a wider tile would spill to memory.
template <int NP> inline void tile(const ConvRowJob &job, const float *w, int co, int x)
{
    __m256 acc[NP][2];
    const __m256 b0 = _mm256_loadu_ps(job.bias + co);
    const __m256 b1 = _mm256_loadu_ps(job.bias + co + 8);
    TARN_UNROLL(8)
    for (int p = 0; p < NP; ++p) {
        acc[p][0] = b0;
        acc[p][1] = b1;
    }
    const int cs = job.inStride;
    const int cin = job.inChannels;
    for (int ky = 0; ky < 3; ++ky) {
        // Output pixel x reads input pixels x, x + 1 and x + 2 counted from rows[ky], so each
        // input row must hold width + 2 pixels.
        const float *row = job.rows[ky] + x * cs;
        for (int kx = 0; kx < 3; ++kx) {
            const float *in = row + kx * cs;
            for (int c = 0; c < cin; ++c) {
                const __m256 w0 = _mm256_loadu_ps(w);
                const __m256 w1 = _mm256_loadu_ps(w + 8);
                // The weights are read strictly forward, so the packed order has to be ky, kx,
                // input channel, then 16 output channels.
                w += kBlock;
                TARN_UNROLL(8)
                for (int p = 0; p < NP; ++p) {
                    const __m256 s = _mm256_broadcast_ss(in + p * cs + c);
                    acc[p][0] = _mm256_fmadd_ps(s, w0, acc[p][0]);
                    acc[p][1] = _mm256_fmadd_ps(s, w1, acc[p][1]);
                }
            }
        }
    }
    const __m256 zero = _mm256_setzero_ps();
    TARN_UNROLL(8)
    for (int p = 0; p < NP; ++p) {
        float *out = job.out + (x + p) * job.outStride + co;
        for (int v = 0; v < 2; ++v) {
            __m256 a = acc[p][v];
            if (job.slopes) {
                // The ordered comparison is false for NaN and for -0.0, which therefore pass
                // through unscaled.
                const __m256 negative = _mm256_cmp_ps(a, zero, _CMP_LT_OQ);
                a = _mm256_blendv_ps(a, _mm256_mul_ps(a, _mm256_loadu_ps(job.slopes + co + 8 * v)), negative);
            }
            _mm256_storeu_ps(out + 8 * v, a);
        }
    }
}

void convRow(const ConvRowJob &job)
{
    constexpr int NP = 6;
    const int perChannel = 9 * job.inChannels;
    const int width = job.width;
    // A step always handles 16 channels, so bias, slopes, weights and output must be padded to a
    // multiple of 16.
    for (int co = 0; co < job.outChannels; co += kBlock) {
        const float *w = job.weights + static_cast<long long>(co) * perChannel;
        if (width >= NP) {
            int x = 0;
            for (; x + NP <= width; x += NP)
                tile<NP>(job, w, co, x);
            // For width 20 the loop covers pixels 0 to 17; this tile starts at 14 and writes 14 to
            // 17 again with the same values.
            if (x < width)
                tile<NP>(job, w, co, width - NP);
        } else {
            // An overlapping tile would start before pixel 0 here, so narrow rows go one pixel at
            // a time.
            for (int x = 0; x < width; ++x)
                tile<1>(job, w, co, x);
        }
    }
}

const ConvKernels kKernels{"avx2", kBlock, false, convRow};

} // namespace

const ConvKernels *avx2Kernels()
{
    return &kKernels;
}

} // namespace tarn::upscaler
