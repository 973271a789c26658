/*
 * Derives answers about the current media from current() and tracks(), which the implementation
 * supplies, and keeps no state. Apart from the fixed rate list, each answer is false or empty
 * while nothing is open and no tracks are known.
 */
#include "screens/playback.h"

#include "core/media_utils.h"

#include <algorithm>

namespace tarn {

namespace {

int countOf(const MediaTracks &tracks, MediaTrack::Kind kind)
{
    return int(std::count_if(tracks.cbegin(), tracks.cend(),
                             [kind](const MediaTrack &track) { return track.kind == kind; }));
}

} // namespace

QVariantList Playback::rates()
{
    return {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
}

bool Playback::currentIsHls() const
{
    // The network test is false with nothing open, which keeps the empty optional from being
    // dereferenced.
    return currentIsNetwork() && isHlsSource(current()->source);
}

QString Playback::currentHost() const
{
    return current() ? sourceHost(current()->source) : QString();
}

bool Playback::audioOnly() const
{
    const MediaTracks &all = tracks();
    const bool picture = std::any_of(all.cbegin(), all.cend(), [](const MediaTrack &track) {
        return track.kind == MediaTrack::Kind::video && !track.coverArt;
    });
    // Requiring an audio track keeps an empty track list from counting as sound.
    return !picture && countOf(all, MediaTrack::Kind::audio) > 0;
}

bool Playback::hasCoverArt() const
{
    const MediaTracks &all = tracks();
    // A film with a cover fails audioOnly() through its real video track, so its cover is not
    // reported.
    return audioOnly() && std::any_of(all.cbegin(), all.cend(), [](const MediaTrack &track) {
               return track.kind == MediaTrack::Kind::video && track.coverArt;
           });
}

bool Playback::offersAudioTracks() const
{
    return countOf(tracks(), MediaTrack::Kind::audio) > 1;
}

bool Playback::offersSubtitleTracks() const
{
    return countOf(tracks(), MediaTrack::Kind::subtitle) > 1;
}

} // namespace tarn
