#pragma once
// HLS playlists (RFC 8216): the parts this downloader needs from master and media playlists.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <stdexcept>
#include <variant>

namespace tarn::hls {

/// A playlist this downloader cannot use; the message says why.
class PlaylistError : public std::runtime_error
{
public:
    explicit PlaylistError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

struct ByteRange
{
    qint64 length = 0;
    qint64 offset = 0;
};

/// An AES-128 key of whole segments.
struct SegmentKey
{
    QUrl uri;
    QByteArray iv; // 16 bytes, or empty when the media sequence number is the IV
};

struct InitSection
{
    QUrl uri;
    std::optional<ByteRange> range;
    bool operator==(const InitSection &other) const
    {
        return uri == other.uri && range.has_value() == other.range.has_value() &&
               (!range || (range->length == other.range->length && range->offset == other.range->offset));
    }
};

struct Segment
{
    QUrl uri;
    double duration = 0;
    qint64 sequence = 0;
    std::optional<ByteRange> range;
    std::optional<SegmentKey> key;
    std::optional<InitSection> init;
    bool discontinuity = false;
};

struct MediaPlaylist
{
    double targetDuration = 0;
    qint64 mediaSequence = 0;
    bool endList = false;
    QList<Segment> segments;
};

struct Variant
{
    QUrl uri;
    qint64 bandwidth = 0;
    QString resolution;
    QString audioGroup;
};

struct Rendition
{
    QString type; // AUDIO, VIDEO, SUBTITLES, CLOSED-CAPTIONS
    QString groupId;
    QString name;
    bool isDefault = false;
    std::optional<QUrl> uri;
};

struct MasterPlaylist
{
    QList<Variant> variants;
    QList<Rendition> renditions;

    /// The variant with the highest bandwidth (the first of equals).
    const Variant &best() const;
    /// The separate audio rendition a variant plays with, if its audio is not in its own segments.
    std::optional<Rendition> audioFor(const Variant &variant) const;
};

using Playlist = std::variant<MasterPlaylist, MediaPlaylist>;

/// Parses `text` fetched from `base`. Every address it names must be http or https.
Playlist parsePlaylist(const QByteArray &text, const QUrl &base);

} // namespace tarn::hls
