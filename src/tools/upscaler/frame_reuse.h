#pragma once
// Video repeats itself: held frames, still backgrounds. An output pixel depends only on the input
// within the network's reach around it, so where that neighbourhood is byte-identical to the
// previous picture's, the previous output is the output, to the byte.

#include <QImage>
#include <QRect>

#include <vector>

namespace tarn::upscaler {

/// Side of the square tiles, in input pixels, in which pictures are compared.
inline constexpr int kReuseTile = 32;

struct ReusePlan
{
    bool identical = false;     // the whole output is the previous one
    std::vector<QRect> compute; // regions to run the network on, in input pixels
    std::vector<QRect> reuse;   // regions whose output is copied from the previous picture
    int tiles = 0;
    int reusedTiles = 0;
};

/// The whole picture to compute (no previous picture, or one of another size).
ReusePlan planWithoutReuse(QSize size, int tile = kReuseTile);

/// Compares two RGB888 pictures of the same size. `reach` is how far beyond an output pixel the
/// input still changes it. Tiles whose input plus `reach` on every side is unchanged are reused;
/// the others are computed, neighbouring ones together (a gap of one tile is computed too, as
/// that costs less than the rows and columns two separate regions would compute twice).
ReusePlan planReuse(const QImage &current, const QImage &previous, int reach, int tile = kReuseTile);

} // namespace tarn::upscaler
