// AMX convolution rows: the matrix units multiply a tile of 16 pixels x 32 input channels (BF16)
// by 32 input channels x 16 output channels in one instruction, summing in FP32. A 2 x 2 block
// of result tiles covers 32 pixels x 32 output channels; bias, PReLU and the conversion of the
// result run on AVX-512 afterwards. Layers the tiles do not fit (the picture's three channels in,
// fewer than 32 channels, rows narrower than 32 pixels) take the AVX-512 BF16 rows.
//
// Weights are packed in blocks of 16 output channels, so each 16 x 16-word stretch of a block is
// one B tile as the instruction wants it: rows are channel pairs, columns output channels.

#include "amx_tile_config.h"
#include "conv_tile_avx512.h"

namespace tarn::upscaler {
namespace {

constexpr int kBlock = 16;
constexpr int kPixels = 32;  // two A tiles of 16 pixel rows
constexpr int kOutputs = 32; // two B tiles of 16 output channels

bool fitsTiles(const ConvRowJob &job)
{
    return job.inBf16 && job.inChannels % 32 == 0 && job.outChannels % kOutputs == 0 && job.width >= kPixels;
}

// Pixels [x, x + 32) x outputs [co, co + 32). Tiles 0-3: sums (pixels 0-15 / 16-31 x outputs
// 0-15 / 16-31); 4-5: input pixels; 6-7: weights.
template <bool OutBf16> void block(const ConvRowJob &job, int x, int co, float (&sums)[kPixels][kOutputs])
{
    const int pairs = job.inChannels / 2;
    const long long inBytes = 4LL * job.inStride;
    const float *w0 = job.weights + static_cast<long long>(co) * 9 * pairs;
    const float *w1 = w0 + static_cast<long long>(kBlock) * 9 * pairs;
    _tile_zero(0);
    _tile_zero(1);
    _tile_zero(2);
    _tile_zero(3);
    for (int ky = 0; ky < 3; ++ky) {
        for (int kx = 0; kx < 3; ++kx) {
            const float *in = job.rows[ky] + static_cast<long long>(x + kx) * job.inStride;
            const long long tap = static_cast<long long>(ky * 3 + kx) * pairs * kBlock;
            for (int k = 0; k < pairs; k += 16) {
                _tile_loadd(4, in + k, inBytes);
                _tile_loadd(5, in + 16LL * job.inStride + k, inBytes);
                _tile_loadd(6, w0 + tap + k * kBlock, kTileRowBytes);
                _tile_loadd(7, w1 + tap + k * kBlock, kTileRowBytes);
                _tile_dpbf16ps(0, 4, 6);
                _tile_dpbf16ps(1, 4, 7);
                _tile_dpbf16ps(2, 5, 6);
                _tile_dpbf16ps(3, 5, 7);
            }
        }
    }
    constexpr long long sumBytes = sizeof(float) * kOutputs;
    _tile_stored(0, &sums[0][0], sumBytes);
    _tile_stored(1, &sums[0][16], sumBytes);
    _tile_stored(2, &sums[16][0], sumBytes);
    _tile_stored(3, &sums[16][16], sumBytes);
    const __m512 b0 = _mm512_loadu_ps(job.bias + co);
    const __m512 b1 = _mm512_loadu_ps(job.bias + co + 16);
    for (int p = 0; p < kPixels; ++p) {
        float *out = job.out + static_cast<long long>(x + p) * job.outStride;
        avx512::store<OutBf16>(_mm512_add_ps(_mm512_loadu_ps(&sums[p][0]), b0), job, co, out);
        avx512::store<OutBf16>(_mm512_add_ps(_mm512_loadu_ps(&sums[p][16]), b1), job, co + 16, out);
    }
}

template <bool OutBf16> void tileRow(const ConvRowJob &job)
{
    static const TileConfig config = eightFullTiles();
    _tile_loadconfig(&config);
    alignas(64) float sums[kPixels][kOutputs];
    for (int co = 0; co < job.outChannels; co += kOutputs) {
        int x = 0;
        for (; x + kPixels <= job.width; x += kPixels)
            block<OutBf16>(job, x, co, sums);
        // The last pixels again as an overlapping full block: same sums, same values.
        if (x < job.width)
            block<OutBf16>(job, job.width - kPixels, co, sums);
    }
    _tile_release();
}

void convRow(const ConvRowJob &job)
{
    if (!fitsTiles(job))
        avx512::convRowAnyForm<kBlock>(job);
    else if (job.outBf16)
        tileRow<true>(job);
    else
        tileRow<false>(job);
}

const ConvKernels kKernels{"amx", kBlock, true, convRow};

} // namespace

const ConvKernels *amxKernels()
{
    return &kKernels;
}

} // namespace tarn::upscaler
