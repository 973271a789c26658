// AVX-512 convolution rows. Register tile: up to 64 output channels (NV vectors of 16) times NP
// pixels, 24 accumulators in all; weights stream from the packed block, inputs are broadcast.
// Every output value is the same chain of fused multiply-adds (bias, then ky, kx, ci in order)
// whichever path computes it, so results do not depend on where a strip or row starts.

#include "conv_kernels.h"

#include <immintrin.h>

namespace tarn::upscaler {
namespace {

template <int NV> inline void finish(__m512 acc, const ConvRowJob &job, int v, float *out)
{
    if (job.slopes) {
        const __mmask16 negative = _mm512_cmp_ps_mask(acc, _mm512_setzero_ps(), _CMP_LT_OQ);
        acc = _mm512_mask_mul_ps(acc, negative, acc, _mm512_loadu_ps(job.slopes + 16 * v));
    }
    _mm512_storeu_ps(out, acc);
}

// NP pixels starting at output pixel x, output channels [co, co + 16 * NV).
template <int NV, int NP> inline void tile(const ConvRowJob &job, const float *w, int co, int x)
{
    __m512 acc[NP][NV];
    TARN_UNROLL(4)
    for (int v = 0; v < NV; ++v) {
        const __m512 b = _mm512_loadu_ps(job.bias + co + 16 * v);
        TARN_UNROLL(24)
        for (int p = 0; p < NP; ++p)
            acc[p][v] = b;
    }
    const int cs = job.inStride;
    const int cin = job.inChannels;
    for (int ky = 0; ky < 3; ++ky) {
        const float *row = job.rows[ky] + x * cs;
        for (int kx = 0; kx < 3; ++kx) {
            const float *in = row + kx * cs;
            for (int c = 0; c < cin; ++c) {
                __m512 wv[NV];
                TARN_UNROLL(4)
                for (int v = 0; v < NV; ++v)
                    wv[v] = _mm512_loadu_ps(w + 16 * v);
                w += 16 * NV;
                TARN_UNROLL(24)
                for (int p = 0; p < NP; ++p) {
                    const __m512 s = _mm512_set1_ps(in[p * cs + c]);
                    TARN_UNROLL(4)
                    for (int v = 0; v < NV; ++v)
                        acc[p][v] = _mm512_fmadd_ps(s, wv[v], acc[p][v]);
                }
            }
        }
    }
    TARN_UNROLL(24)
    for (int p = 0; p < NP; ++p) {
        TARN_UNROLL(4)
        for (int v = 0; v < NV; ++v)
            finish<NV>(acc[p][v], job, v, job.out + (x + p) * job.outStride + co + 16 * v);
    }
}

template <int NV> void blockRow(const ConvRowJob &job, const float *w, int co)
{
    constexpr int NP = 24 / NV;
    const int width = job.width;
    if (width >= NP) {
        int x = 0;
        for (; x + NP <= width; x += NP)
            tile<NV, NP>(job, w, co, x);
        // The last pixels are computed again as an overlapping full tile: same chains, same values.
        if (x < width)
            tile<NV, NP>(job, w, co, width - NP);
    } else {
        for (int x = 0; x < width; ++x)
            tile<NV, 1>(job, w, co, x);
    }
}

void convRow(const ConvRowJob &job)
{
    constexpr int block = 64;
    const int perChannel = 9 * job.inChannels;
    for (int co = 0; co < job.outChannels; co += block) {
        const float *w = job.weights + static_cast<long long>(co) * perChannel;
        switch ((job.outChannels - co >= block ? block : job.outChannels - co) / 16) {
        case 4:
            blockRow<4>(job, w, co);
            break;
        case 3:
            blockRow<3>(job, w, co);
            break;
        case 2:
            blockRow<2>(job, w, co);
            break;
        default:
            blockRow<1>(job, w, co);
            break;
        }
    }
}

const ConvKernels kKernels{"avx512", 64, convRow};

} // namespace

const ConvKernels *avx512Kernels()
{
    return &kKernels;
}

} // namespace tarn::upscaler
