#pragma once
// The boundary between the network code and the convolution kernels of each instruction set.
// Kept free of library headers on purpose: the kernel files are compiled with wider instruction
// sets, and any inline library code they instantiated could leak into the rest of the program.

// Full unrolling of the small register-tile loops, spelled per compiler.
#if defined(__clang__)
#define TARN_PRAGMA(x) _Pragma(#x)
#define TARN_UNROLL(n) TARN_PRAGMA(unroll n)
#elif defined(__GNUC__)
#define TARN_PRAGMA(x) _Pragma(#x)
#define TARN_UNROLL(n) TARN_PRAGMA(GCC unroll n)
#else
#define TARN_UNROLL(n)
#endif

namespace tarn::upscaler {

/// One output row of a 3x3, stride 1 convolution, with bias and an optional PReLU.
///
/// Feature rows hold either one float per channel or, in BF16 form, one 32-bit word per pair of
/// channels (2k in the low half, 2k + 1 in the high half), which is the operand the BF16 dot
/// product instructions take. Strides count 32-bit words in both forms. Sums are always FP32.
struct ConvRowJob
{
    const float *rows[3] = {}; // input rows ky = 0..2, each at the pixel left of the first output
    int inStride = 0;          // words from one input pixel to the next
    int inChannels = 0;        // in BF16 form, a whole number of pairs (zero-padded)
    bool inBf16 = false;
    const float *weights = nullptr; // packed in blocks of ConvKernels::coBlock output channels
    const float *bias = nullptr;    // outChannels values
    const float *slopes = nullptr;  // outChannels PReLU slopes, or null for no activation
    int outChannels = 0;            // a multiple of kChannelAlign
    bool outBf16 = false;
    float *out = nullptr; // first output pixel
    int outStride = 0;    // words from one output pixel to the next
    int width = 0;        // output pixels
};

/// Output channels are padded to this multiple (zero weights, zero bias) so every kernel works
/// on whole vectors.
inline constexpr int kChannelAlign = 16;

struct ConvKernels
{
    const char *name;
    int coBlock; // output channels per packed weight block; the last block may be smaller
    /// Takes BF16 features between layers (the picture going in and the last layer's output
    /// stay FP32); such kernels handle every mix of input and output forms.
    bool bf16;
    void (*convRow)(const ConvRowJob &job);
};

const ConvKernels &genericKernels();
// Each is null when the build has no such kernels.
const ConvKernels *avx2Kernels();
const ConvKernels *avx512Kernels();
const ConvKernels *avx512Bf16Kernels();
const ConvKernels *amxKernels();

} // namespace tarn::upscaler
