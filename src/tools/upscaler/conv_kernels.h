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
struct ConvRowJob
{
    const float *rows[3] = {}; // input rows ky = 0..2, each at the pixel left of the first output
    int inStride = 0;          // floats from one input pixel to the next
    int inChannels = 0;
    const float *weights = nullptr; // packed in blocks of ConvKernels::coBlock output channels
    const float *bias = nullptr;    // outChannels values
    const float *slopes = nullptr;  // outChannels PReLU slopes, or null for no activation
    int outChannels = 0;            // a multiple of kChannelAlign
    float *out = nullptr;           // first output pixel
    int outStride = 0;              // floats from one output pixel to the next
    int width = 0;                  // output pixels
};

/// Output channels are padded to this multiple (zero weights, zero bias) so every kernel works
/// on whole vectors.
inline constexpr int kChannelAlign = 16;

struct ConvKernels
{
    const char *name;
    int coBlock; // output channels per packed weight block; the last block may be smaller
    void (*convRow)(const ConvRowJob &job);
};

const ConvKernels &genericKernels();
const ConvKernels *avx2Kernels();   // null when the build has no such kernels
const ConvKernels *avx512Kernels(); // null when the build has no such kernels

} // namespace tarn::upscaler
