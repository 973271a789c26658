// Portable convolution rows for processors without AVX2: plain loops over a block of 16 output
// channels that the compiler can vectorise with the base instruction set.

#include "conv_kernels.h"

namespace tarn::upscaler {
namespace {

constexpr int kBlock = 16;

// Walks weights in the same packed order as the vector kernels with 16-channel blocks. Outputs are
// written 16 at a time, so outChannels must be padded to a multiple of 16.
void convRow(const ConvRowJob &job)
{
    const int cs = job.inStride;
    const int cin = job.inChannels;
    const int perChannel = 9 * cin;
    for (int co = 0; co < job.outChannels; co += kBlock) {
        // Each output channel owns 9 weights per input channel: with 3 input channels the block at
        // co = 16 starts at 16 * 27 = 432.
        const float *block = job.weights + static_cast<long long>(co) * perChannel;
        for (int x = 0; x < job.width; ++x) {
            float acc[kBlock];
            for (int j = 0; j < kBlock; ++j)
                acc[j] = job.bias[co + j];
            const float *w = block;
            for (int ky = 0; ky < 3; ++ky) {
                const float *row = job.rows[ky] + x * cs;
                for (int kx = 0; kx < 3; ++kx) {
                    const float *in = row + kx * cs;
                    for (int c = 0; c < cin; ++c) {
                        const float s = in[c];
                        // The product and the sum may be rounded separately here, so the last bits
                        // can differ from the fused kernels.
                        for (int j = 0; j < kBlock; ++j)
                            acc[j] += s * w[j];
                        w += kBlock;
                    }
                }
            }
            float *out = job.out + x * job.outStride + co;
            for (int j = 0; j < kBlock; ++j) {
                const float v = acc[j];
                // A sum of -2 with slope 0.25 gives -0.5; without slopes it stays -2.
                out[j] = (job.slopes && v < 0.0f) ? v * job.slopes[co + j] : v;
            }
        }
    }
}

const ConvKernels kKernels{"generic", kBlock, false, convRow};

} // namespace

const ConvKernels &genericKernels()
{
    return kKernels;
}

} // namespace tarn::upscaler
