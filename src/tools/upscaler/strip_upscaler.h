#pragma once
// Runs the network over one vertical strip of a picture, streaming row by row: each layer keeps
// only the three rows of its output that the next layer still needs, so memory follows the strip
// width, never the picture height.
//
// The picture is treated as the published upscaler treats a tile that holds it whole: mirrored by
// kContext pixels on every side (-1 -> 1, the edge pixel is not repeated), and zero-padded at each
// convolution beyond that. A strip computes every layer as far beyond its own columns as the
// layers above still reach, so cutting a picture into strips changes no output value. The same
// holds for rows: a region that starts lower down computes each layer from as far above as it
// reaches, so a picture cut into bands, or a region computed on its own, gives the same bytes.

#include "aligned_floats.h"
#include "kernel_select.h"
#include "row_range.h"
#include "sr_network.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn::upscaler {

/// 8-bit RGB pixels, three bytes each, `stride` bytes from one row to the next.
struct ImageView
{
    const unsigned char *bits = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
};

struct MutableImageView
{
    unsigned char *bits = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
};

class StripUpscaler
{
public:
    static constexpr int kContext = 10;

    StripUpscaler(const SrNetwork &net, const PackedNetwork &packed);

    /// Upscales source columns [x0, x1) of the rows claimed from `rows` into the matching pixels
    /// of `dst`, which is the source size times the network's scale. Rows are claimed one at a
    /// time, so another worker may take the lower part of the range meanwhile. Each finished row
    /// adds x1 - x0 to `pixelsDone` (when given). Returns false if `stop` was set meanwhile.
    bool run(const ImageView &src, int x0, int x1, RowRange &rows, const MutableImageView &dst,
             const std::atomic<bool> &stop, std::atomic<std::int64_t> *pixelsDone = nullptr);

private:
    struct Plane
    {
        int stride = 0;     // words per pixel: floats, or BF16 channel pairs
        int xa = 0, xb = 0; // columns held, in picture coordinates
        int ya = 0, yb = 0; // rows computed
        int next = 0;       // next row to compute
        std::size_t rowFloats = 0;
        AlignedFloats ring; // three rows, each with one zero pixel left and right
        float *row(int y) { return ring.data() + std::size_t(((y % 3) + 3) % 3) * rowFloats; }
    };

    void ensure(int plane, int y);
    void computeImageRow(int y);
    void computeConvRow(int plane, int y);
    void emitRowDirect(int y);
    void emitRowResized(int y);
    void emitReadyOutputRows(int limit);
    const unsigned char *sourcePixel(int x, int y) const;

    const SrNetwork &m_net;
    const PackedNetwork &m_packed;
    std::vector<Plane> m_planes;
    AlignedFloats m_zeroRow;

    // The current run.
    ImageView m_src;
    MutableImageView m_dst;
    int m_x0 = 0, m_x1 = 0;

    // Final bicubic reduction: enlarged rows are reduced across first and kept in a ring until
    // the rows below them are known.
    struct Taps
    {
        int first; // index of the first of four source samples
        float weight[4];
    };
    std::vector<Taps> m_colTaps; // per output column of the strip
    std::vector<float> m_sumRow; // one enlarged row, 3 floats per pixel
    std::vector<float> m_ring;   // reduced-across enlarged rows
    int m_ringRows = 0;
    int m_sumX0 = 0;         // first enlarged column held in m_sumRow
    int m_lastSumRow = 0;    // last enlarged row produced
    int m_nextSumSource = 0; // next row of the last plane to enlarge
    int m_nextOutRow = 0;
};

} // namespace tarn::upscaler
