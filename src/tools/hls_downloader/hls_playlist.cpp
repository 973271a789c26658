/*
 * Turns playlist text into a MasterPlaylist or a MediaPlaylist, throwing PlaylistError for input
 * it refuses. parsePlaylist cleans the lines, picks the kind by looking for a variant tag, then
 * reads once from top to bottom, so a segment takes its settings from the tags above it. Some
 * settings wait for one address line and are then cleared, while the key, the init section and the
 * byte range ends carry over between segments. For a master playlist, best picks a variant and
 * audioFor finds the separate audio that goes with it.
 */
#include "hls_playlist.h"

#include <QHash>
#include <QStringList>
#include <algorithm>

#include <cmath>
#include <limits>

namespace tarn::hls {

namespace {

// KEY=VALUE pairs separated by commas; quoted values may hold commas.
QHash<QString, QString> parseAttributes(QStringView text)
{
    // For A="x,y",B=1 the first round finds the quotes at 2 and 6, stores x,y under A and resumes
    // at 8, past the comma; the second stores 1 under B. Keys are upper-cased, and a repeated key
    // keeps its last value.
    QHash<QString, QString> attributes;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype eq = text.indexOf(QLatin1Char('='), i);
        if (eq < 0)
            break;
        const QString key = text.mid(i, eq - i).trimmed().toString().toUpper();
        qsizetype j = eq + 1;
        QString value;
        if (j < text.size() && text.at(j) == QLatin1Char('"')) {
            const qsizetype close = text.indexOf(QLatin1Char('"'), j + 1);
            // An unclosed quote takes the rest of the text as its value.
            const qsizetype end = close < 0 ? text.size() : close;
            value = text.mid(j + 1, end - j - 1).toString();
            j = close < 0 ? text.size() : close + 1;
            const qsizetype comma = text.indexOf(QLatin1Char(','), j);
            j = comma < 0 ? text.size() : comma + 1;
        } else {
            const qsizetype comma = text.indexOf(QLatin1Char(','), j);
            const qsizetype end = comma < 0 ? text.size() : comma;
            value = text.mid(j, end - j).trimmed().toString();
            j = comma < 0 ? text.size() : comma + 1;
        }
        attributes.insert(key, value);
        i = j;
    }
    return attributes;
}

// The reference is resolved before the scheme is checked, so the check sees the final address:
// seg1.ts under an https base passes, while a file: or data: reference throws.
QUrl resolve(const QUrl &base, const QString &reference)
{
    const QUrl url = base.resolved(QUrl(reference.trimmed()));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw PlaylistError(QStringLiteral("unsupported address in playlist: %1").arg(reference));
    return url;
}

// "n[@o]"; without an offset the range continues where the previous one of the same resource ended.
ByteRange parseRange(const QString &text, const QUrl &uri, QHash<QUrl, qint64> &ends)
{
    // Both flags start true so that an absent offset counts as valid. With 1000@500 the range ends
    // at 1500, and a following 200 for the same address covers 1500 up to 1700; with no earlier
    // range it would start at 0.
    bool okLength = true;
    bool okOffset = true;
    ByteRange range;
    range.length = text.section(QLatin1Char('@'), 0, 0).trimmed().toLongLong(&okLength);
    if (text.contains(QLatin1Char('@')))
        range.offset = text.section(QLatin1Char('@'), 1).trimmed().toLongLong(&okOffset);
    else
        range.offset = ends.value(uri, 0);
    // The end must stay a number too: an offset near the largest one plus a length would wrap.
    if (!okLength || !okOffset || range.length <= 0 || range.offset < 0 ||
        range.offset > std::numeric_limits<qint64>::max() - range.length)
        throw PlaylistError(QStringLiteral("bad byte range: %1").arg(text));
    // Reached only after the checks above, so this sum cannot overflow.
    ends.insert(uri, range.offset + range.length);
    return range;
}

QByteArray parseIv(const QString &text)
{
    QString hex = text.trimmed();
    if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        hex = hex.mid(2);
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    // The IV must be written out in full: 32 characters after the optional 0x, giving 16 bytes. A
    // short form such as 0x1 is refused, not padded with zeros.
    if (hex.size() != 32 || bytes.size() != 16)
        throw PlaylistError(QStringLiteral("bad IV: %1").arg(text));
    return bytes;
}

} // namespace

const Variant &MasterPlaylist::best() const
{
    // first() needs a non-empty list, which parsePlaylist ensures by throwing when it read no
    // variant. The returned reference points into variants, so it must not be used after that list
    // changes or is destroyed.
    const Variant *best = &variants.first();
    for (const Variant &variant : variants) {
        if (variant.bandwidth > best->bandwidth)
            best = &variant;
    }
    return *best;
}

std::optional<Rendition> MasterPlaylist::audioFor(const Variant &variant) const
{
    if (variant.audioGroup.isEmpty())
        return std::nullopt;
    std::optional<Rendition> chosen;
    for (const Rendition &rendition : renditions) {
        if (rendition.type != QLatin1String("AUDIO") || rendition.groupId != variant.audioGroup)
            continue;
        // The first match holds until a default one turns up, and a default is not replaced: plain
        // A, default B, default C gives B. The address plays no part in this choice.
        if (!chosen || (rendition.isDefault && !chosen->isDefault))
            chosen = rendition;
    }
    // A rendition without an address means the audio is muxed into the variant's segments.
    if (chosen && !chosen->uri)
        return std::nullopt;
    return chosen;
}

Playlist parsePlaylist(const QByteArray &text, const QUrl &base)
{
    QString content = QString::fromUtf8(text);
    if (content.startsWith(QChar(0xfeff)))
        content.remove(0, 1);
    QStringList lines = content.split(QLatin1Char('\n'));
    // Trimming also removes the carriage return that CRLF line ends leave behind after the split.
    for (QString &line : lines)
        line = line.trimmed();
    // Blank lines must go, because the media loop below takes a line without a leading # as a
    // segment address.
    lines.removeAll(QString());
    if (lines.isEmpty() || !lines.first().startsWith(QLatin1String("#EXTM3U")))
        throw PlaylistError(QStringLiteral("not an M3U8 playlist"));

    const bool master = std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("#EXT-X-STREAM-INF"));
    });

    if (master) {
        MasterPlaylist playlist;
        // A variant waits here for the address on a later line. A second variant tag before that
        // address replaces it, and an address with no variant waiting is skipped.
        std::optional<Variant> pending;
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("#EXT-X-STREAM-INF:"))) {
                // The number given to mid is the tag's length with its colon, here and in the
                // branches below, so it must change together with the tag text.
                const auto attributes = parseAttributes(QStringView(line).mid(18));
                Variant variant;
                // A missing or unreadable bandwidth becomes 0, so best() prefers a variant with a
                // positive one.
                variant.bandwidth = attributes.value(QStringLiteral("BANDWIDTH")).toLongLong();
                variant.resolution = attributes.value(QStringLiteral("RESOLUTION"));
                variant.audioGroup = attributes.value(QStringLiteral("AUDIO"));
                pending = variant;
            } else if (line.startsWith(QLatin1String("#EXT-X-MEDIA:"))) {
                const auto attributes = parseAttributes(QStringView(line).mid(13));
                Rendition rendition;
                rendition.type = attributes.value(QStringLiteral("TYPE")).toUpper();
                rendition.groupId = attributes.value(QStringLiteral("GROUP-ID"));
                rendition.name = attributes.value(QStringLiteral("NAME"));
                rendition.isDefault =
                    attributes.value(QStringLiteral("DEFAULT")).toUpper() == QLatin1String("YES");
                if (attributes.contains(QStringLiteral("URI")))
                    rendition.uri = resolve(base, attributes.value(QStringLiteral("URI")));
                playlist.renditions.append(rendition);
            } else if (!line.startsWith(QLatin1Char('#')) && pending) {
                pending->uri = resolve(base, line);
                playlist.variants.append(*pending);
                pending.reset();
            }
        }
        if (playlist.variants.isEmpty())
            throw PlaylistError(QStringLiteral("master playlist lists no variant"));
        return playlist;
    }

    MediaPlaylist playlist;
    // Negative means that no #EXTINF is waiting. The tag's own check refuses negative durations,
    // so the marker cannot be mistaken for a value; zero is a valid duration.
    double pendingDuration = -1;
    std::optional<QString> pendingRange;
    bool pendingDiscontinuity = false;
    std::optional<SegmentKey> key;
    std::optional<InitSection> init;
    QHash<QUrl, qint64> rangeEnds;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("#EXTINF:"))) {
            bool ok = false;
            pendingDuration = line.mid(8).section(QLatin1Char(','), 0, 0).trimmed().toDouble(&ok);
            if (!ok || pendingDuration < 0 || !std::isfinite(pendingDuration))
                throw PlaylistError(QStringLiteral("bad segment duration: %1").arg(line));
        } else if (line.startsWith(QLatin1String("#EXT-X-TARGETDURATION:"))) {
            playlist.targetDuration = line.mid(22).trimmed().toDouble();
        } else if (line.startsWith(QLatin1String("#EXT-X-MEDIA-SEQUENCE:"))) {
            bool ok = false;
            playlist.mediaSequence = line.mid(22).trimmed().toLongLong(&ok);
            if (!ok || playlist.mediaSequence < 0)
                throw PlaylistError(QStringLiteral("bad media sequence: %1").arg(line));
        } else if (line.startsWith(QLatin1String("#EXT-X-ENDLIST"))) {
            playlist.endList = true;
        } else if (line.startsWith(QLatin1String("#EXT-X-DISCONTINUITY")) &&
                   !line.startsWith(QLatin1String("#EXT-X-DISCONTINUITY-SEQUENCE"))) {
            pendingDiscontinuity = true;
        } else if (line.startsWith(QLatin1String("#EXT-X-BYTERANGE:"))) {
            // Kept as text because a range without an offset depends on the segment's address,
            // which comes on a later line.
            pendingRange = line.mid(17);
        } else if (line.startsWith(QLatin1String("#EXT-X-KEY:"))) {
            const auto attributes = parseAttributes(QStringView(line).mid(11));
            const QString method = attributes.value(QStringLiteral("METHOD")).toUpper();
            const QString format = attributes.value(QStringLiteral("KEYFORMAT"), QStringLiteral("identity"));
            if (method == QLatin1String("NONE")) {
                // Segments already read keep their own copy of the old key.
                key.reset();
            } else if (method == QLatin1String("AES-128") && format == QLatin1String("identity")) {
                if (!attributes.contains(QStringLiteral("URI")))
                    throw PlaylistError(QStringLiteral("AES-128 key without URI"));
                // Starting from a fresh key drops the previous IV, so a tag without one leaves iv
                // empty.
                SegmentKey next;
                next.uri = resolve(base, attributes.value(QStringLiteral("URI")));
                if (attributes.contains(QStringLiteral("IV")))
                    next.iv = parseIv(attributes.value(QStringLiteral("IV")));
                key = next;
            } else {
                throw PlaylistError(QStringLiteral("unsupported encryption: %1 (%2)").arg(method, format));
            }
        } else if (line.startsWith(QLatin1String("#EXT-X-MAP:"))) {
            const auto attributes = parseAttributes(QStringView(line).mid(11));
            if (!attributes.contains(QStringLiteral("URI")))
                throw PlaylistError(QStringLiteral("EXT-X-MAP without URI"));
            InitSection section;
            section.uri = resolve(base, attributes.value(QStringLiteral("URI")));
            if (attributes.contains(QStringLiteral("BYTERANGE"))) {
                // A throwaway table: without an offset the init section's range starts at 0, and
                // it does not move the ends from which segment ranges continue.
                QHash<QUrl, qint64> none;
                section.range = parseRange(attributes.value(QStringLiteral("BYTERANGE")), section.uri, none);
            }
            init = section;
        } else if (!line.startsWith(QLatin1Char('#'))) {
            if (pendingDuration < 0)
                throw PlaylistError(QStringLiteral("segment without #EXTINF: %1").arg(line));
            Segment segment;
            segment.uri = resolve(base, line);
            segment.duration = pendingDuration;
            // Numbers follow on from the first; they must not run past the largest one.
            if (playlist.mediaSequence > std::numeric_limits<qint64>::max() - playlist.segments.size())
                throw PlaylistError(QStringLiteral("media sequence %1 leaves no room for %2 segments")
                                        .arg(playlist.mediaSequence)
                                        .arg(playlist.segments.size() + 1));
            // The list does not hold this segment yet, so its size counts those before it: with a
            // media sequence of 100 the third segment gets 102.
            segment.sequence = playlist.mediaSequence + playlist.segments.size();
            if (pendingRange)
                segment.range = parseRange(*pendingRange, segment.uri, rangeEnds);
            segment.key = key;
            segment.init = init;
            segment.discontinuity = pendingDiscontinuity;
            playlist.segments.append(segment);
            // These three belong to the segment just stored; key, init and rangeEnds stay in force
            // for the next one.
            pendingDuration = -1;
            pendingRange.reset();
            pendingDiscontinuity = false;
        }
    }
    if (playlist.segments.isEmpty())
        throw PlaylistError(QStringLiteral("playlist lists no segment"));
    return playlist;
}

} // namespace tarn::hls
