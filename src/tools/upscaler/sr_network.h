#pragma once
// The super-resolution network described by an ncnn graph and its weights: a chain of 3x3
// convolutions (each optionally followed by PReLU) on the RGB input, a pixel shuffle, the input
// upscaled by the same factor (nearest) added to it, and optionally a bicubic reduction at the end.

#include <QString>

#include <vector>

namespace tarn::upscaler {

struct ConvStage
{
    QString name;
    int inChannels = 0;
    int outChannels = 0;
    std::vector<float> weights; // [out][in][ky][kx], as stored
    std::vector<float> bias;    // outChannels values (zeros when the layer has no bias)
    std::vector<float> slopes;  // outChannels PReLU slopes; empty when no PReLU follows
};

struct SrNetwork
{
    std::vector<ConvStage> convs;
    int shuffle = 1;   // pixel shuffle factor, also the nearest upscale of the input added to it
    int downscale = 1; // whole factor of the final bicubic reduction (1 = none)

    int scale() const { return shuffle / downscale; }
    /// Input pixels beyond an output pixel that still change it.
    int reach() const { return int(convs.size()) + (downscale > 1 ? 1 : 0); }
};

/// Reads and checks the graph and its weights. Throws UpscalerError with a one-line message.
SrNetwork loadNetwork(const QString &paramPath, const QString &binPath);

} // namespace tarn::upscaler
