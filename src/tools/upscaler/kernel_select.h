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
    int inChannels = 0;
    int outChannels = 0; // padded to kChannelAlign
    bool prelu = false;
    AlignedFloats weights; // blocks of kernels.coBlock output channels: [block][ky][kx][in][out in block]
    AlignedFloats bias;
    AlignedFloats slopes;
};

struct PackedNetwork
{
    const ConvKernels *kernels = nullptr;
    std::vector<PackedConv> convs;
};

/// Names of the kernel sets this processor can run, fastest first.
QStringList availableKernels();
/// The named kernel set, or the fastest when `name` is empty. Throws UpscalerError when the name
/// is unknown or the processor lacks the instructions.
const ConvKernels &selectKernels(const QString &name);
PackedNetwork packNetwork(const SrNetwork &net, const ConvKernels &kernels);

} // namespace tarn::upscaler
