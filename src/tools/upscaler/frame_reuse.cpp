/*
 * Decides which parts of a picture the network has to run on and which are copied from the
 * previous output. planReuse hands both pictures to ChangedCells, which marks small cells that
 * differ and sums them up, so that a rectangle of any size is tested with four lookups. It then
 * tests each tile, widened by the reach, joins the dirty tiles of a row into runs and stacks equal
 * runs of successive rows into rectangles. Pictures that differ in size or format go to
 * planWithoutReuse instead. The compute and reuse rectangles together cover the picture without
 * overlapping.
 */
#include "frame_reuse.h"

#include <algorithm>
#include <cstring>

namespace tarn::upscaler {
namespace {

constexpr int kCell = 4; // pixels per side of a compared cell

// Rounds up, so that a partial cell or tile at the edge counts too: 100 pixels in tiles of 32 give
// 131 / 32 = 4. `tile` must be above zero.
int tilesAcross(int length, int tile)
{
    return (length + tile - 1) / tile;
}

// Changed cells of `current` against `previous`, as a summed-area table: (w + 1) x (h + 1).
class ChangedCells
{
public:
    // Both pictures must have the same size and three bytes per pixel, since the byte offsets
    // below are computed from `current` alone.
    ChangedCells(const QImage &current, const QImage &previous)
        : m_w(tilesAcross(current.width(), kCell)), m_h(tilesAcross(current.height(), kCell)),
          m_sums(std::size_t(m_w + 1) * std::size_t(m_h + 1), 0)
    {
        const int width = current.width();
        std::vector<unsigned char> changed(std::size_t(m_w) * std::size_t(m_h), 0);
        for (int y = 0; y < current.height(); ++y) {
            const uchar *a = current.constScanLine(y);
            const uchar *b = previous.constScanLine(y);
            // Only the pixels are compared, as the padding at the end of a QImage row may hold
            // anything.
            if (std::memcmp(a, b, std::size_t(width) * 3) == 0)
                continue;
            unsigned char *row = changed.data() + std::size_t(y / kCell) * std::size_t(m_w);
            for (int cx = 0; cx < m_w; ++cx) {
                const int x0 = cx * kCell;
                const int x1 = std::min(width, x0 + kCell);
                if (!row[cx] && std::memcmp(a + 3 * x0, b + 3 * x0, std::size_t(x1 - x0) * 3) != 0)
                    row[cx] = 1;
            }
        }
        // The extra first row and column stay zero, so edge cells need no special case. at(cx, cy)
        // is contained in both neighbouring sums and is therefore taken off once.
        for (int cy = 0; cy < m_h; ++cy)
            for (int cx = 0; cx < m_w; ++cx)
                at(cx + 1, cy + 1) = changed[std::size_t(cy) * std::size_t(m_w) + std::size_t(cx)] +
                                     at(cx, cy + 1) + at(cx + 1, cy) - at(cx, cy);
    }

    bool none() const { return m_sums.back() == 0; }

    /// Whether any pixel in [x0, x1) x [y0, y1) changed (whole cells, so possibly a little more).
    bool anyIn(int x0, int y0, int x1, int y1) const
    {
        // planReuse asks for rectangles that stick out of the picture, hence the clamping. With a
        // reach of 10, the second 32-pixel tile asks for x from 22 to 74: cells 22 / 4 = 5 up to
        // (74 + 3) / 4 = 19, exclusive.
        const int cx0 = std::max(0, x0 / kCell);
        const int cy0 = std::max(0, y0 / kCell);
        const int cx1 = std::min(m_w, tilesAcross(x1, kCell));
        const int cy1 = std::min(m_h, tilesAcross(y1, kCell));
        if (cx0 >= cx1 || cy0 >= cy1)
            return false;
        return at(cx1, cy1) - at(cx0, cy1) - at(cx1, cy0) + at(cx0, cy0) > 0;
    }

private:
    int &at(int x, int y) { return m_sums[std::size_t(y) * std::size_t(m_w + 1) + std::size_t(x)]; }
    int at(int x, int y) const { return m_sums[std::size_t(y) * std::size_t(m_w + 1) + std::size_t(x)]; }

    int m_w;
    int m_h;
    std::vector<int> m_sums;
};

} // namespace

ReusePlan planWithoutReuse(QSize size, int tile)
{
    ReusePlan plan;
    plan.tiles = tilesAcross(size.width(), tile) * tilesAcross(size.height(), tile);
    plan.compute.push_back(QRect(QPoint(0, 0), size));
    return plan;
}

ReusePlan planReuse(const QImage &current, const QImage &previous, int reach, int tile)
{
    const int width = current.width();
    const int height = current.height();
    // A null `previous` has size 0x0, so it ends up here for any picture that isn't empty.
    if (previous.size() != current.size() || previous.format() != current.format())
        return planWithoutReuse(current.size(), tile);
    const ChangedCells cells(current, previous);
    ReusePlan plan;
    const int across = tilesAcross(width, tile);
    const int down = tilesAcross(height, tile);
    plan.tiles = across * down;
    if (cells.none()) {
        plan.identical = true;
        plan.reuse.push_back(current.rect());
        plan.reusedTiles = plan.tiles;
        return plan;
    }

    const auto tileRect = [&](int tx0, int ty0, int tx1, int ty1) {
        // QRect takes its bottom right corner as inclusive, hence the - 1. The last tile is cut at
        // the picture's edge.
        return QRect(QPoint(tx0 * tile, ty0 * tile),
                     QPoint(std::min(width, tx1 * tile) - 1, std::min(height, ty1 * tile) - 1));
    };
    struct Run
    {
        int first, end; // tiles across
        int top;        // first tile row
    };
    std::vector<Run> open; // runs continued from the row above, in order
    std::vector<char> dirty(std::size_t(across), 0);
    for (int ty = 0; ty < down; ++ty) {
        for (int tx = 0; tx < across; ++tx)
            dirty[std::size_t(tx)] = cells.anyIn(tx * tile - reach, ty * tile - reach,
                                                 (tx + 1) * tile + reach, (ty + 1) * tile + reach);
        // This row's runs of tiles to compute, bridging single clean tiles.
        std::vector<Run> runs;
        for (int tx = 0; tx < across;) {
            if (!dirty[std::size_t(tx)]) {
                ++tx;
                continue;
            }
            // A clean tile joins only if the one after it is dirty. Dirty flags 1 0 1 0 0 1 give
            // the runs [0, 3) and [5, 6): tile 1 is bridged, tiles 3 and 4 are not.
            int end = tx + 1;
            while (end < across &&
                   (dirty[std::size_t(end)] || (end + 1 < across && dirty[std::size_t(end) + 1])))
                ++end;
            runs.push_back(Run{tx, end, ty});
            tx = end;
        }
        // Clean tiles outside the runs are copied.
        int x = 0;
        for (const Run &run : runs) {
            if (run.first > x)
                plan.reuse.push_back(tileRect(x, ty, run.first, ty + 1));
            plan.reusedTiles += run.first - x;
            x = run.end;
        }
        if (x < across)
            plan.reuse.push_back(tileRect(x, ty, across, ty + 1));
        plan.reusedTiles += across - x;
        // A run over the same tiles as one above extends it downwards.
        std::vector<Run> next;
        for (Run run : runs) {
            const auto above = std::find_if(open.begin(), open.end(), [&](const Run &o) {
                return o.first == run.first && o.end == run.end;
            });
            if (above != open.end()) {
                // The top has to be read before erase() invalidates the iterator. Whatever stays
                // in `open` found no continuation in this row.
                run.top = above->top;
                open.erase(above);
            }
            next.push_back(run);
        }
        // These runs ended with the row above, so `ty` is their exclusive bottom.
        for (const Run &closed : open)
            plan.compute.push_back(tileRect(closed.first, closed.top, closed.end, ty));
        open = std::move(next);
    }
    // Runs that reach the last row have no later row to close them.
    for (const Run &closed : open)
        plan.compute.push_back(tileRect(closed.first, closed.top, closed.end, down));
    return plan;
}

} // namespace tarn::upscaler
