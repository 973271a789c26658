/*
 * Enlarges an 8-bit alpha plane with separable cubic interpolation. taps() works out four source
 * positions and weights for each output column and row; upscaleAlpha() then widens the source rows
 * into a float buffer and blends those rows downwards. Rounding and clamping wait until the second
 * pass, so the first keeps its fractions and overshoot.
 */
#include "alpha_upscale.h"

#include <cmath>
#include <vector>

namespace tarn::upscaler {
namespace {

int reflect(int i, int n)
{
    // A single sample would make the period 0 and the modulo below a division by zero.
    if (n == 1)
        return 0;
    // The edge sample is not repeated: for n = 4 the period is 6, so -1 becomes 5 and then 1, and
    // 4 becomes 2.
    const int period = 2 * (n - 1);
    i %= period;
    if (i < 0)
        i += period;
    return i < n ? i : period - i;
}

struct Taps
{
    int index[4];
    float weight[4];
};

// Keys' cubic (A = -0.75) at half-pixel centres, for every output position along one axis.
std::vector<Taps> taps(int size, int scale)
{
    constexpr float A = -0.75f;
    std::vector<Taps> result(std::size_t(size) * std::size_t(scale));
    for (int o = 0; o < size * scale; ++o) {
        // At scale 2, output 0 lies at -0.25, giving s = -1 and t = 0.75.
        const float f = float((o + 0.5) / scale - 0.5);
        const int s = int(std::floor(f));
        const float t = f - float(s);
        const float t0 = t + 1.0f, t1 = t, t2 = 1.0f - t;
        Taps &tp = result[std::size_t(o)];
        tp.weight[0] = A * t0 * t0 * t0 - 5 * A * t0 * t0 + 8 * A * t0 - 4 * A;
        tp.weight[1] = (A + 2) * t1 * t1 * t1 - (A + 3) * t1 * t1 + 1;
        tp.weight[2] = (A + 2) * t2 * t2 * t2 - (A + 3) * t2 * t2 + 1;
        // Taken as the remainder so that the weights sum to 1 and flat areas keep their value.
        tp.weight[3] = 1.0f - tp.weight[0] - tp.weight[1] - tp.weight[2];
        for (int k = 0; k < 4; ++k)
            tp.index[k] = reflect(s - 1 + k, size);
    }
    return result;
}

} // namespace

QImage upscaleAlpha(const QImage &alpha, int scale)
{
    const int w = alpha.width();
    const int h = alpha.height();
    QImage out(w * scale, h * scale, QImage::Format_Alpha8);
    if (out.isNull())
        return out;
    const std::vector<Taps> across = taps(w, scale);
    const std::vector<Taps> down = taps(h, scale);
    // Rows enlarged across first, then combined down.
    std::vector<float> wide(std::size_t(h) * std::size_t(w) * std::size_t(scale));
    for (int y = 0; y < h; ++y) {
        const uchar *src = alpha.constScanLine(y);
        float *dst = wide.data() + std::size_t(y) * std::size_t(w * scale);
        for (int x = 0; x < w * scale; ++x) {
            const Taps &t = across[std::size_t(x)];
            float v = 0;
            for (int k = 0; k < 4; ++k)
                v += t.weight[k] * float(src[t.index[k]]);
            dst[x] = v;
        }
    }
    for (int y = 0; y < h * scale; ++y) {
        const Taps &t = down[std::size_t(y)];
        uchar *dst = out.scanLine(y);
        for (int x = 0; x < w * scale; ++x) {
            float v = 0;
            for (int k = 0; k < 4; ++k)
                v += t.weight[k] * wide[std::size_t(t.index[k]) * std::size_t(w * scale) + std::size_t(x)];
            // Negative outer weights can push v outside 0..255 next to sharp edges.
            const float r = std::floor(v + 0.5f);
            dst[x] = r <= 0.0f ? 0 : r >= 255.0f ? 255 : uchar(r);
        }
    }
    return out;
}

} // namespace tarn::upscaler
