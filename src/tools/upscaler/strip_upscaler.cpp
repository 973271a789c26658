#include "strip_upscaler.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarn::upscaler {
namespace {

// Mirror index without repeating the edge (-1 -> 1), repeated as often as a small picture needs.
int reflect(int i, int n)
{
    if (n == 1)
        return 0;
    const int period = 2 * (n - 1);
    i %= period;
    if (i < 0)
        i += period;
    return i < n ? i : period - i;
}

int mod(int i, int n)
{
    return ((i % n) + n) % n;
}

// Bicubic weights of the four samples around fraction t (Keys, A = -0.75).
void cubicWeights(float t, float w[4])
{
    constexpr float A = -0.75f;
    const float t0 = t + 1.0f;
    const float t1 = t;
    const float t2 = 1.0f - t;
    w[0] = A * t0 * t0 * t0 - 5 * A * t0 * t0 + 8 * A * t0 - 4 * A;
    w[1] = (A + 2) * t1 * t1 * t1 - (A + 3) * t1 * t1 + 1;
    w[2] = (A + 2) * t2 * t2 * t2 - (A + 3) * t2 * t2 + 1;
    w[3] = 1.0f - w[0] - w[1] - w[2];
}

// floor(v * 255 + 0.5) clamped to 0..255, NaN to 0; written without branches or floor so the
// loops over whole rows vectorise (truncation equals floor once the value is not negative).
unsigned char toByte(float v)
{
    float t = v * 255.0f + 0.5f;
    t = t >= 0.0f ? t : 0.0f;
    t = t <= 255.0f ? t : 255.0f;
    return static_cast<unsigned char>(static_cast<int>(t));
}

constexpr float kInv255 = 1.0f / 255.0f;

} // namespace

StripUpscaler::StripUpscaler(const SrNetwork &net, const PackedNetwork &packed) : m_net(net), m_packed(packed)
{
}

const unsigned char *StripUpscaler::sourcePixel(int x, int y) const
{
    return m_src.bits + std::ptrdiff_t(reflect(y, m_src.height)) * m_src.stride + 3 * reflect(x, m_src.width);
}

bool StripUpscaler::run(const ImageView &src, int x0, int x1, RowRange &rows, const MutableImageView &dst,
                        const std::atomic<bool> &stop, std::atomic<std::int64_t> *pixelsDone)
{
    std::optional<int> row = rows.claim();
    if (!row)
        return true;
    m_src = src;
    m_dst = dst;
    m_x0 = x0;
    m_x1 = x1;
    const int width = src.width;
    const int height = src.height;
    const int y0 = *row;
    const int layers = int(m_net.convs.size());
    const bool resized = m_net.downscale > 1;
    const int tail = resized ? 1 : 0; // the bicubic taps reach one input pixel further

    // Plane 0 is the input, plane p the output of convolution p - 1. Each is needed as far
    // beyond the region as the layers above it still reach, and exists only inside the mirrored
    // picture: beyond that every convolution sees zeros. Rows below the region are computed
    // only as far as they are asked for, so the range may shrink while it runs.
    m_planes.resize(std::size_t(layers) + 1);
    std::size_t zeroFloats = 0;
    for (int p = 0; p <= layers; ++p) {
        Plane &pl = m_planes[std::size_t(p)];
        const int margin = tail + (layers - p);
        pl.stride = p == 0 ? 3 : m_packed.convs[std::size_t(p) - 1].outWords();
        pl.xa = std::max(-kContext, x0 - margin);
        pl.xb = std::min(width + kContext, x1 + margin);
        pl.ya = std::max(-kContext, y0 - margin);
        pl.yb = std::min(height + kContext, height + margin);
        pl.next = pl.ya;
        pl.rowFloats = std::size_t(pl.xb - pl.xa + 2) * std::size_t(pl.stride);
        // Every pixel between the two zero pixels of a row is written before it is read, so only
        // those two need clearing when the ring is reused for another strip.
        pl.ring.resizeKeeping(3 * pl.rowFloats);
        for (int r = 0; r < 3; ++r) {
            float *ringRow = pl.ring.data() + std::size_t(r) * pl.rowFloats;
            std::fill(ringRow, ringRow + pl.stride, 0.0f);
            std::fill(ringRow + pl.rowFloats - std::size_t(pl.stride), ringRow + pl.rowFloats, 0.0f);
        }
        zeroFloats = std::max(zeroFloats, pl.rowFloats);
    }
    m_zeroRow.resize(zeroFloats);

    const int s = m_net.scale();
    if (resized) {
        const int r = m_net.shuffle;
        const int k = m_net.downscale;
        const int outCols = s * (x1 - x0);
        m_sumX0 = r * (x0 - 1);
        m_sumRow.assign(std::size_t(r) * std::size_t(x1 - x0 + 2) * 3, 0.0f);
        m_colTaps.resize(std::size_t(outCols));
        for (int jj = 0; jj < outCols; ++jj) {
            const int j = s * x0 + jj;
            const float fx = float((j + 0.5) * k - 0.5);
            const int sx = int(std::floor(fx));
            Taps &t = m_colTaps[std::size_t(jj)];
            t.first = sx - 1 - m_sumX0;
            cubicWeights(fx - float(sx), t.weight);
        }
        m_ringRows = 2 * r + 8;
        m_ring.assign(std::size_t(m_ringRows) * std::size_t(outCols) * 3, 0.0f);
        m_lastSumRow = r * m_planes.back().ya - 1;
        m_nextSumSource = m_planes.back().ya;
        m_nextOutRow = s * y0;
    }

    const Plane &last = m_planes.back();
    for (; row; row = rows.claim()) {
        if (stop.load(std::memory_order_relaxed))
            return false;
        const int y = *row;
        const int needed = std::min(y + tail, last.yb - 1);
        ensure(layers, needed);
        if (resized) {
            while (m_nextSumSource <= needed)
                emitRowResized(m_nextSumSource++);
            emitReadyOutputRows(s * (y + 1));
        } else {
            emitRowDirect(y);
        }
        if (pixelsDone)
            pixelsDone->fetch_add(x1 - x0, std::memory_order_relaxed);
    }
    return true;
}

// Computes rows of a plane up to y; each convolution row first pulls the row below it from the
// plane underneath. A ring of three rows is enough: a plane is only ever one row ahead of the
// plane that reads it.
void StripUpscaler::ensure(int plane, int y)
{
    Plane &pl = m_planes[std::size_t(plane)];
    y = std::min(y, pl.yb - 1);
    while (pl.next <= y) {
        const int r = pl.next;
        if (plane == 0) {
            computeImageRow(r);
        } else {
            ensure(plane - 1, r + 1);
            computeConvRow(plane, r);
        }
        ++pl.next;
    }
}

void StripUpscaler::computeImageRow(int y)
{
    Plane &pl = m_planes.front();
    float *row = pl.row(y) + 3; // past the zero pixel
    for (int x = pl.xa; x < pl.xb; ++x, row += 3) {
        const unsigned char *px = sourcePixel(x, y);
        row[0] = px[0] * kInv255;
        row[1] = px[1] * kInv255;
        row[2] = px[2] * kInv255;
    }
}

void StripUpscaler::computeConvRow(int plane, int y)
{
    Plane &in = m_planes[std::size_t(plane) - 1];
    Plane &out = m_planes[std::size_t(plane)];
    const PackedConv &conv = m_packed.convs[std::size_t(plane) - 1];
    ConvRowJob job;
    for (int ky = 0; ky < 3; ++ky) {
        const int row = y - 1 + ky;
        // Column out.xa - 1 sits at index out.xa - in.xa of the input row (index 0 is the zero
        // pixel at in.xa - 1).
        job.rows[ky] = row >= in.ya && row < in.yb
                           ? in.row(row) + std::size_t(out.xa - in.xa) * std::size_t(in.stride)
                           : m_zeroRow.data();
    }
    job.inStride = in.stride;
    job.inChannels = conv.inChannels;
    job.inBf16 = conv.inBf16;
    job.outBf16 = conv.outBf16;
    job.weights = conv.weights.data();
    job.bias = conv.bias.data();
    job.slopes = conv.prelu ? conv.slopes.data() : nullptr;
    job.outChannels = conv.outChannels;
    job.out = out.row(y) + out.stride;
    job.outStride = out.stride;
    job.width = out.xb - out.xa;
    m_packed.kernels->convRow(job);
}

// Pixel shuffle plus the input upscaled by nearest neighbour, straight to bytes.
void StripUpscaler::emitRowDirect(int y)
{
    Plane &pl = m_planes.back();
    const int r = m_net.shuffle;
    const int rr = r * r;
    const float *row = pl.row(y) + pl.stride + std::size_t(m_x0 - pl.xa) * std::size_t(pl.stride);
    for (int x = m_x0; x < m_x1; ++x, row += pl.stride) {
        const unsigned char *px = sourcePixel(x, y);
        const float in[3] = {px[0] * kInv255, px[1] * kInv255, px[2] * kInv255};
        for (int dy = 0; dy < r; ++dy) {
            unsigned char *o =
                m_dst.bits + std::ptrdiff_t(y * r + dy) * m_dst.stride + std::ptrdiff_t(x) * r * 3;
            for (int dx = 0; dx < r; ++dx)
                for (int c = 0; c < 3; ++c)
                    o[dx * 3 + c] = toByte(row[c * rr + dy * r + dx] + in[c]);
        }
    }
}

// The same enlarged rows, reduced across at once and kept until the rows below them are known.
void StripUpscaler::emitRowResized(int y)
{
    Plane &pl = m_planes.back();
    const int r = m_net.shuffle;
    const int rr = r * r;
    const int lrCols = m_x1 - m_x0 + 2;
    const int outCols = int(m_colTaps.size());
    const float *first = pl.row(y) + pl.stride + std::size_t(m_x0 - 1 - pl.xa) * std::size_t(pl.stride);
    for (int dy = 0; dy < r; ++dy) {
        float *sum = m_sumRow.data();
        const float *f = first;
        for (int xx = 0; xx < lrCols; ++xx, f += pl.stride) {
            const unsigned char *px = sourcePixel(m_x0 - 1 + xx, y);
            const float in[3] = {px[0] * kInv255, px[1] * kInv255, px[2] * kInv255};
            for (int dx = 0; dx < r; ++dx, sum += 3)
                for (int c = 0; c < 3; ++c)
                    sum[c] = f[c * rr + dy * r + dx] + in[c];
        }
        const int hy = y * r + dy;
        float *across = m_ring.data() + std::size_t(mod(hy, m_ringRows)) * std::size_t(outCols) * 3;
        for (int jj = 0; jj < outCols; ++jj) {
            const Taps &t = m_colTaps[std::size_t(jj)];
            const float *s = m_sumRow.data() + std::size_t(t.first) * 3;
            for (int c = 0; c < 3; ++c)
                across[jj * 3 + c] = s[c] * t.weight[0] + s[3 + c] * t.weight[1] + s[6 + c] * t.weight[2] +
                                     s[9 + c] * t.weight[3];
        }
        m_lastSumRow = hy;
    }
}

// Output rows up to `limit` whose four enlarged rows are known; rows from `limit` on belong to
// the input rows another worker may have taken.
void StripUpscaler::emitReadyOutputRows(int limit)
{
    const int s = m_net.scale();
    const int k = m_net.downscale;
    const int outRows = std::min(limit, s * m_src.height);
    const int outCols = int(m_colTaps.size());
    while (m_nextOutRow < outRows) {
        const int i = m_nextOutRow;
        const float fy = float((i + 0.5) * k - 0.5);
        const int sy = int(std::floor(fy));
        if (sy + 2 > m_lastSumRow)
            return;
        float w[4];
        cubicWeights(fy - float(sy), w);
        const float *rows[4];
        for (int t = 0; t < 4; ++t)
            rows[t] = m_ring.data() + std::size_t(mod(sy - 1 + t, m_ringRows)) * std::size_t(outCols) * 3;
        unsigned char *o = m_dst.bits + std::ptrdiff_t(i) * m_dst.stride + std::ptrdiff_t(s) * m_x0 * 3;
        for (int e = 0; e < outCols * 3; ++e)
            o[e] = toByte(rows[0][e] * w[0] + rows[1][e] * w[1] + rows[2][e] * w[2] + rows[3][e] * w[3]);
        ++m_nextOutRow;
    }
}

} // namespace tarn::upscaler
