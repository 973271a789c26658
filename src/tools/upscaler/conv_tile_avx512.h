#pragma once
// AVX-512 convolution rows, shared by the FP32 and the BF16 kernel files (each compiled with its
// own instruction set; the BF16 forms are only instantiated where BF16 instructions are enabled).
//
// Register tile: up to 64 output channels (NV vectors of 16) times NP pixels, 24 accumulators in
// all; weights stream from the packed block, inputs are broadcast. FP32 input is one fused
// multiply-add per channel, BF16 input one dot product per pair of channels; either way the sums
// are FP32, and every output value is the same chain (bias, then ky, kx, channel in order)
// whichever path computes it, so results do not depend on where a strip or row starts.

#include "conv_kernels.h"

#include <immintrin.h>

namespace tarn::upscaler::avx512 {

template <bool OutBf16> inline void store(__m512 acc, const ConvRowJob &job, int co, float *out)
{
    if (job.slopes) {
        const __mmask16 negative = _mm512_cmp_ps_mask(acc, _mm512_setzero_ps(), _CMP_LT_OQ);
        acc = _mm512_mask_mul_ps(acc, negative, acc, _mm512_loadu_ps(job.slopes + co));
    }
    if constexpr (OutBf16) {
        // Eight words: channel pairs co/2 .. co/2 + 7, rounded to nearest even.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + co / 2), (__m256i)_mm512_cvtneps_pbh(acc));
    } else {
        _mm512_storeu_ps(out + co, acc);
    }
}

// NP pixels starting at output pixel x, output channels [co, co + 16 * NV).
template <int NV, int NP, bool InBf16, bool OutBf16>
inline void tile(const ConvRowJob &job, const float *w, int co, int x)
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
    const int steps = InBf16 ? job.inChannels / 2 : job.inChannels;
    for (int ky = 0; ky < 3; ++ky) {
        const float *row = job.rows[ky] + x * cs;
        for (int kx = 0; kx < 3; ++kx) {
            const float *in = row + kx * cs;
            for (int c = 0; c < steps; ++c) {
                __m512 wv[NV];
                TARN_UNROLL(4)
                for (int v = 0; v < NV; ++v)
                    wv[v] = _mm512_loadu_ps(w + 16 * v);
                w += 16 * NV;
                TARN_UNROLL(24)
                for (int p = 0; p < NP; ++p) {
                    if constexpr (InBf16) {
                        const __m512i s = _mm512_set1_epi32(*reinterpret_cast<const int *>(in + p * cs + c));
                        TARN_UNROLL(4)
                        for (int v = 0; v < NV; ++v)
                            acc[p][v] = _mm512_dpbf16_ps(acc[p][v], (__m512bh)s, (__m512bh)wv[v]);
                    } else {
                        const __m512 s = _mm512_set1_ps(in[p * cs + c]);
                        TARN_UNROLL(4)
                        for (int v = 0; v < NV; ++v)
                            acc[p][v] = _mm512_fmadd_ps(s, wv[v], acc[p][v]);
                    }
                }
            }
        }
    }
    TARN_UNROLL(24)
    for (int p = 0; p < NP; ++p) {
        float *out = job.out + (x + p) * job.outStride;
        TARN_UNROLL(4)
        for (int v = 0; v < NV; ++v)
            store<OutBf16>(acc[p][v], job, co + 16 * v, out);
    }
}

template <int NV, bool InBf16, bool OutBf16> void blockRow(const ConvRowJob &job, const float *w, int co)
{
    constexpr int NP = 24 / NV;
    const int width = job.width;
    if (width >= NP) {
        int x = 0;
        for (; x + NP <= width; x += NP)
            tile<NV, NP, InBf16, OutBf16>(job, w, co, x);
        // The last pixels are computed again as an overlapping full tile: same chains, same values.
        if (x < width)
            tile<NV, NP, InBf16, OutBf16>(job, w, co, width - NP);
    } else {
        for (int x = 0; x < width; ++x)
            tile<NV, 1, InBf16, OutBf16>(job, w, co, x);
    }
}

/// A whole row, the weights packed in blocks of `Block` (16..64) output channels.
template <int Block, bool InBf16, bool OutBf16> void convRow(const ConvRowJob &job)
{
    const int perChannel = 9 * job.inChannels; // weight words per output channel, either form
    const int wordsPerChannel = InBf16 ? perChannel / 2 : perChannel;
    for (int co = 0; co < job.outChannels; co += Block) {
        const float *w = job.weights + static_cast<long long>(co) * wordsPerChannel;
        switch ((job.outChannels - co >= Block ? Block : job.outChannels - co) / 16) {
        case 4:
            if constexpr (Block >= 64)
                blockRow<4, InBf16, OutBf16>(job, w, co);
            break;
        case 3:
            if constexpr (Block >= 48)
                blockRow<3, InBf16, OutBf16>(job, w, co);
            break;
        case 2:
            if constexpr (Block >= 32)
                blockRow<2, InBf16, OutBf16>(job, w, co);
            break;
        default:
            blockRow<1, InBf16, OutBf16>(job, w, co);
            break;
        }
    }
}

/// Picks the instantiation for the job's input and output forms.
template <int Block> void convRowAnyForm(const ConvRowJob &job)
{
    if (job.inBf16)
        job.outBf16 ? convRow<Block, true, true>(job) : convRow<Block, true, false>(job);
    else
        job.outBf16 ? convRow<Block, false, true>(job) : convRow<Block, false, false>(job);
}

} // namespace tarn::upscaler::avx512
