// The HLS downloader's playlist parser on arbitrary text: a PlaylistError is the only way out.

#include "hls_playlist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const tarn::hls::Playlist playlist = tarn::hls::parsePlaylist(
            text, QUrl(QStringLiteral("https://media.example.test/live/index.m3u8")));
        if (const auto *master = std::get_if<tarn::hls::MasterPlaylist>(&playlist))
            (void)master->audioFor(master->best());
    } catch (const tarn::hls::PlaylistError &) {
    }
    return 0;
}
