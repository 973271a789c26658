#pragma once
// Upscales a list of pictures with three groups of threads: loaders decode ahead, workers run
// the network over strips of the decoded pictures, savers encode and write the results. At most
// a few pictures are held at once.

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
    int procThreads = 2;
    int saveThreads = 2;
    int tile = 0; // strip width in input pixels; 0 chooses one
    ImageFormat format = ImageFormat::Png;
};

class FramePipeline
{
public:
    /// `progress` is called once per written picture, in order of completion, never concurrently.
    using Progress = std::function<void(int done, int total, const FrameJob &job)>;

    FramePipeline(const SrNetwork &net, const PackedNetwork &packed, PipelineSettings settings,
                  Progress progress);

    /// Returns when every picture is written. On the first failure, or once `interrupted` is
    /// set, the other threads stop and the failure is thrown (UpscalerError); pictures written
    /// before it stay, and nothing is left half-written.
    void run(const std::vector<FrameJob> &jobs, const std::atomic<bool> &interrupted);

    /// The strips [x0, x1) a picture of `width` is cut into.
    static std::vector<std::pair<int, int>> strips(int width, int tile, int minimumCount);

private:
    const SrNetwork &m_net;
    const PackedNetwork &m_packed;
    PipelineSettings m_settings;
    Progress m_progress;
};

} // namespace tarn::upscaler
