#pragma once
// The 64-byte tile configuration that LDTILECFG loads (palette 1), set for eight tiles of
// 16 rows x 64 bytes: the one shape the upscaler's AMX rows use.

#include <cstdint>

namespace tarn::upscaler {

struct alignas(64) TileConfig
{
    std::uint8_t palette = 1;
    std::uint8_t startRow = 0;
    std::uint8_t reserved[14] = {};
    std::uint16_t columnBytes[16] = {};
    std::uint8_t rows[16] = {};
};

inline constexpr int kTileRowBytes = 64;

inline TileConfig eightFullTiles()
{
    TileConfig c;
    for (int t = 0; t < 8; ++t) {
        c.columnBytes[t] = kTileRowBytes;
        c.rows[t] = 16;
    }
    return c;
}

} // namespace tarn::upscaler
