#pragma once
// Upscales a list of pictures with three groups of threads: loaders decode ahead, workers run
// the network over regions of the decoded pictures, savers encode and write the results. At most
// a few pictures are held at once.
//
// A picture whose input equals the previous picture's takes the previous output; otherwise only
// the regions whose input (with the network's reach around them) changed are computed, and the
// rest is copied. Each worker starts on a picture of its own; one that finds no picture waiting
// takes the lower half of the largest region still being computed, so every core stays busy
// until the end however few pictures there are.

#include "image_files.h"
#include "kernel_select.h"
#include "sr_network.h"

#include <QString>

#include <atomic>
#include <functional>
#include <vector>

namespace tarn::upscaler {

struct FrameJob
{
    QString input;
    QString output;
};

struct PipelineSettings
{
    int loadThreads = 1;
    int workThreads = 2; // run the network
    int saveThreads = 2;
    int tile = 0; // strip width in input pixels; 0 chooses one
    ImageFormat format = ImageFormat::Png;
    bool reuse = true; // take unchanged pictures and regions from the previous output
};

struct PipelineStats
{
    int pictures = 0;
    int reusedPictures = 0; // whole pictures equal to the previous one
    int tiles = 0;          // of every picture
    int reusedTiles = 0;    // copied from the previous output, whole pictures included
};

class FramePipeline
{
public:
    /// `progress` is called once per written picture, in order of completion, never concurrently.
    using Progress = std::function<void(int done, int total, const FrameJob &job)>;
    /// The share of the network's work done so far, 0..1, a few times a second.
    using WorkProgress = std::function<void(double fraction)>;

    FramePipeline(const SrNetwork &net, const PackedNetwork &packed, PipelineSettings settings,
                  Progress progress, WorkProgress workProgress = {});

    /// Returns when every picture is written. On the first failure, or once `interrupted` is
    /// set, the other threads stop and the failure is thrown (UpscalerError); pictures written
    /// before it stay, and nothing is left half-written.
    PipelineStats run(const std::vector<FrameJob> &jobs, const std::atomic<bool> &interrupted);

    /// The strips [x0, x1) the columns [from, to) of a picture are cut into.
    static std::vector<std::pair<int, int>> strips(int from, int to, int tile);

private:
    const SrNetwork &m_net;
    const PackedNetwork &m_packed;
    PipelineSettings m_settings;
    Progress m_progress;
    WorkProgress m_workProgress;
};

} // namespace tarn::upscaler
