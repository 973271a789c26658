#pragma once
// Picks the fastest convolution kernels this processor runs and lays the weights out for them.

#include "aligned_floats.h"
#include "conv_kernels.h"
#include "sr_network.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tarn::upscaler {

struct PackedConv
{
    int inChannels = 0;  // in BF16 form, padded to whole pairs
    int outChannels = 0; // padded to kChannelAlign
    bool inBf16 = false;
    bool outBf16 = false;
    bool prelu = false;
    /// Blocks of kernels.coBlock output channels: [block][ky][kx][in][out in block], one float per
    /// input channel, or in BF16 form one word per pair of input channels.
    AlignedFloats weights;
    AlignedFloats bias;
    AlignedFloats slopes;

    /// Words per pixel of this layer's output row.
    int outWords() const { return outBf16 ? outChannels / 2 : outChannels; }
};

struct PackedNetwork
{
    const ConvKernels *kernels = nullptr;
    std::vector<PackedConv> convs;
};

/// Names of every kernel set of this build, fastest first.
QStringList knownKernels();
/// Names of the kernel sets this processor can run, fastest first.
QStringList availableKernels();
/// The named kernel set, or the fastest when `name` is empty. Throws UpscalerError when the name
/// is unknown or the processor lacks the instructions.
const ConvKernels &selectKernels(const QString &name);
PackedNetwork packNetwork(const SrNetwork &net, const ConvKernels &kernels);

} // namespace tarn::upscaler
