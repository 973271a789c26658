#pragma once
// libmpv's vocabulary: every property and option name the player uses, and the values the picture
// settings stand for. Nothing outside the engine (and the engine's test double) names them.

#include "engine/media_engine.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace tarn::mpv {

/// One property or option and its value as text, applied in list order.
struct Setting
{
    const char *name;
    QByteArray value;
    bool operator==(const Setting &other) const
    {
        return qstrcmp(name, other.name) == 0 && value == other.value;
    }
};
using Settings = QList<Setting>;

// Playback state, observed for the engine's signals.
inline constexpr char kPause[] = "pause";
inline constexpr char kTimePos[] = "time-pos";
inline constexpr char kDuration[] = "duration";
inline constexpr char kVolume[] = "volume";
inline constexpr char kSpeed[] = "speed";
inline constexpr char kEofReached[] = "eof-reached";
inline constexpr char kPausedForCache[] = "paused-for-cache";
inline constexpr char kCoreIdle[] = "core-idle";
inline constexpr char kSubText[] = "sub-text";
inline constexpr char kVo[] = "vo";
inline constexpr char kTrackList[] = "track-list";
inline constexpr char kAid[] = "aid";
inline constexpr char kSid[] = "sid";

// Picture.
inline constexpr char kScale[] = "scale";
inline constexpr char kDscale[] = "dscale";
inline constexpr char kCscale[] = "cscale";
inline constexpr char kSigmoidUpscaling[] = "sigmoid-upscaling";
inline constexpr char kCorrectDownscaling[] = "correct-downscaling";
inline constexpr char kDeband[] = "deband";
inline constexpr char kGlslShaders[] = "glsl-shaders";
inline constexpr char kInterpolation[] = "interpolation";
inline constexpr char kVideoSync[] = "video-sync";
inline constexpr char kTscale[] = "tscale";
inline constexpr char kInterpolationThreshold[] = "interpolation-threshold";
/// libmpv 0.35 (client API 2.0) names the display-rate override "override-display-fps"; later
/// releases renamed it "display-fps-override" and refuse the new name here.
inline constexpr char kOverrideDisplayFps[] = "override-display-fps";
inline constexpr char kVideoMarginLeft[] = "video-margin-ratio-left";
inline constexpr char kVideoMarginTop[] = "video-margin-ratio-top";
inline constexpr char kVideoMarginRight[] = "video-margin-ratio-right";
inline constexpr char kVideoMarginBottom[] = "video-margin-ratio-bottom";

// Playback defaults.
inline constexpr char kHwdec[] = "hwdec";
inline constexpr char kDemuxerReadaheadSecs[] = "demuxer-readahead-secs";

// Telemetry.
inline constexpr char kEstimatedVfFps[] = "estimated-vf-fps";
inline constexpr char kContainerFps[] = "container-fps";
inline constexpr char kDisplayFps[] = "display-fps";
inline constexpr char kEstimatedDisplayFps[] = "estimated-display-fps";
inline constexpr char kCacheSpeed[] = "cache-speed";
inline constexpr char kDemuxerCacheTime[] = "demuxer-cache-time";
inline constexpr char kCacheBufferingState[] = "cache-buffering-state";
/// A map; libmpv 0.35 has no "file-cache-bytes" or "demuxer-cache-bytes" property of its own.
inline constexpr char kDemuxerCacheState[] = "demuxer-cache-state";
inline constexpr char kWidth[] = "width";
inline constexpr char kHeight[] = "height";

/// Options set before the instance starts. `cacheDir` empty: no disk cache.
inline Settings creationOptions(const QString &cacheDir)
{
    const QStringList protocols{QStringLiteral("udp"),  QStringLiteral("rtp"),   QStringLiteral("tcp"),
                                QStringLiteral("tls"),  QStringLiteral("data"),  QStringLiteral("file"),
                                QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("crypto")};
    const QByteArray lavf =
        QStringList{QStringLiteral("seg_max_retry=5"), QStringLiteral("strict=experimental"),
                    QStringLiteral("allowed_extensions=ALL"),
                    QStringLiteral("protocol_whitelist=[") + protocols.join(u',') + u']'}
            .join(u',')
            .toUtf8();
    Settings settings{
        {"idle", "yes"},
        {kPause, "yes"},
        {"keep-open", "yes"},
        {"cache", "yes"},
        // The disk cache needs a folder of its own; without one libmpv logs errors and falls back.
        {"cache-on-disk", cacheDir.isEmpty() ? "no" : "yes"},
        {"hr-seek", "yes"},
        {"subs-with-matching-audio", "yes"},
        // A sound file's embedded cover picture is shown in place of the video.
        {"audio-display", "embedded-first"},
        {"dither", "no"},
        // Exact seeks may skip decoding the frames before the target (no filter here changes timestamps).
        {"hr-seek-framedrop", "yes"},
        {kCorrectDownscaling, "no"},
        {"linear-downscaling", "no"},
        {kSigmoidUpscaling, "no"},
        {"hdr-compute-peak", "no"},
        {"osc", "no"},
        {"sub-ass", "no"},
        {"sub-visibility", "no"},
        {"secondary-sub-visibility", "no"},
        {kScale, "bilinear"},
        {kDscale, "bilinear"},
        {"network-timeout", "5"},
        {"osd-level", "0"},
        {"title", "Tarn Player"},
        {"demuxer-max-bytes", "33554432"},
        {"demuxer-max-back-bytes", "33554432"},
        {"demuxer-lavf-o", lavf},
        // No frames leave the engine until the video item has a render context.
        {kVo, "null"},
        // "auto" probes decoders that log an error line on every open where none works.
        {kHwdec, "auto-safe"},
        // A machine without a sound device still plays the picture, without an error line.
        {"audio-fallback-to-null", "yes"},
        // Network addresses are played directly, never handed to an external downloader.
        {"ytdl", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        // mpv's own statistics page, console and profile switcher each run a Lua interpreter on a
        // thread of its own from the start; the player shows its own statistics and binds no keys.
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
    };
    if (!cacheDir.isEmpty())
        settings.append({"cache-dir", cacheDir.toUtf8()});
    return settings;
}

/// Hardware decoding where safe and the read-ahead of network streams.
inline Settings playbackDefaults()
{
    return {{kHwdec, "auto-safe"}, {kDemuxerReadaheadSecs, "8"}};
}

/// Shader paths as libmpv splits path lists: ";" on Windows, ":" elsewhere (a ";"-joined list is
/// taken as one file name off Windows and loads nothing).
inline QByteArray shaderList(const QStringList &paths)
{
    return paths.join(QDir::listSeparator()).toUtf8();
}

/// The values a scaling profile stands for.
inline Settings scalingSettings(const ScalingProfile &profile)
{
    switch (profile.kind) {
    case ScalingProfile::Kind::lanczos:
        return {{kScale, "ewa_lanczossharp"},
                {kDscale, "mitchell"},
                {kCscale, "ewa_lanczossoft"},
                {kCorrectDownscaling, "yes"},
                {kSigmoidUpscaling, "yes"},
                {kDeband, "yes"},
                {kGlslShaders, ""}};
    case ScalingProfile::Kind::shaders:
        return {{kScale, "bilinear"},  {kDscale, "mitchell"},
                {kCscale, "bilinear"}, {kSigmoidUpscaling, "no"},
                {kDeband, "no"},       {kGlslShaders, shaderList(profile.shaderPaths)}};
    case ScalingProfile::Kind::standard:
        break;
    }
    return {{kScale, "bilinear"},      {kDscale, "bilinear"}, {kCscale, "bilinear"},
            {kSigmoidUpscaling, "no"}, {kDeband, "no"},       {kGlslShaders, ""}};
}

/// A rate as libmpv gets it: exactly three decimals ("60.000").
inline QByteArray displayRateText(double fps)
{
    return QByteArray::number(fps, 'f', 3);
}

/// Interpolation on: with a target the display-rate override is that target; without one the
/// window's screen rate when known, else "0". libmpv's render API has no display rate of its own,
/// and "0" drops an override left by an earlier target. Off: audio sync and no override.
inline Settings interpolationSettings(const InterpolationSetting &setting)
{
    if (!setting.enabled)
        return {{kInterpolation, "no"}, {kVideoSync, "audio"}, {kOverrideDisplayFps, "0"}};
    QByteArray rate = "0";
    if (setting.targetFps && *setting.targetFps > 0)
        rate = displayRateText(*setting.targetFps);
    else if (setting.displayRate && *setting.displayRate > 0)
        rate = displayRateText(*setting.displayRate);
    return {{kInterpolation, "yes"},
            {kVideoSync, "display-resample"},
            {kTscale, "oversample"},
            {kInterpolationThreshold, "0"},
            {kOverrideDisplayFps, rate}};
}

/// The file name of a shader path, either separator.
inline QString shaderFileName(const QString &path)
{
    return path.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
}

/// Whether every shader of `wanted` is an entry of the read-back "glsl-shaders" list. A list that
/// libmpv took as one file name (a wrong separator) does not count.
inline bool shadersLoaded(const QStringList &loaded, const QStringList &wanted)
{
    for (const QString &path : wanted) {
        const QString name = shaderFileName(path);
        const bool found = std::any_of(loaded.begin(), loaded.end(),
                                       [&](const QString &entry) { return shaderFileName(entry) == name; });
        if (!found)
            return false;
    }
    return true;
}

/// A finite number from a property value of any numeric kind.
inline std::optional<double> numberOf(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number) || value.typeId() == QMetaType::QString)
        return std::nullopt;
    return number;
}

/// The cached byte count from the "demuxer-cache-state" map: "file-cache-bytes" when the disk cache
/// works, else the demuxer's "total-bytes".
inline std::optional<double> cachedBytesOf(const QVariantMap &cacheState)
{
    for (const char *key : {"file-cache-bytes", "total-bytes"})
        if (const auto bytes = numberOf(cacheState.value(QLatin1String(key))))
            return bytes;
    return std::nullopt;
}

/// Where each observed telemetry property goes in the sample.
struct TelemetryField
{
    const char *name;
    std::optional<double> TelemetrySample::*field;
};
inline constexpr TelemetryField kTelemetryFields[] = {
    {kEstimatedVfFps, &TelemetrySample::estimatedFps},
    {kContainerFps, &TelemetrySample::containerFps},
    {kDisplayFps, &TelemetrySample::displayFps},
    {kEstimatedDisplayFps, &TelemetrySample::estimatedDisplayFps},
    {kCacheSpeed, &TelemetrySample::cacheSpeed},
    {kDemuxerCacheTime, &TelemetrySample::cachedSeconds},
    {kCacheBufferingState, &TelemetrySample::bufferingPercent},
    {kWidth, &TelemetrySample::width},
    {kHeight, &TelemetrySample::height},
};

/// Stores an observed value in `sample`; false when `name` is not a telemetry property.
inline bool storeTelemetry(TelemetrySample &sample, const char *name, const QVariant &value)
{
    if (qstrcmp(name, kDemuxerCacheState) == 0) {
        sample.cachedBytes = cachedBytesOf(value.toMap());
        return true;
    }
    for (const TelemetryField &field : kTelemetryFields) {
        if (qstrcmp(name, field.name) == 0) {
            sample.*field.field = numberOf(value);
            return true;
        }
    }
    return false;
}

/// At most this many tracks of a file are taken in; the rest are not offered.
inline constexpr int kMaxTracks = 64;

/// The tracks of libmpv's "track-list" (an array of maps), in its order.
inline MediaTracks tracksOf(const QVariant &trackList)
{
    MediaTracks tracks;
    for (const QVariant &item : trackList.toList()) {
        if (tracks.size() >= kMaxTracks)
            break;
        const QVariantMap map = item.toMap();
        const QString type = map.value(QStringLiteral("type")).toString();
        MediaTrack track;
        if (type == QLatin1String("video"))
            track.kind = MediaTrack::Kind::video;
        else if (type == QLatin1String("audio"))
            track.kind = MediaTrack::Kind::audio;
        else if (type == QLatin1String("sub"))
            track.kind = MediaTrack::Kind::subtitle;
        else
            continue;
        bool ok = false;
        track.id = map.value(QStringLiteral("id")).toInt(&ok);
        if (!ok || track.id <= 0)
            continue;
        track.title = map.value(QStringLiteral("title")).toString();
        track.language = map.value(QStringLiteral("lang")).toString();
        track.selected = map.value(QStringLiteral("selected")).toBool();
        track.external = map.value(QStringLiteral("external")).toBool();
        track.coverArt = map.value(QStringLiteral("albumart")).toBool();
        tracks << track;
    }
    return tracks;
}

/// The property that selects a track of this kind, and the value for `id` (none: "no").
inline const char *trackProperty(MediaTrack::Kind kind)
{
    switch (kind) {
    case MediaTrack::Kind::video:
        return "vid";
    case MediaTrack::Kind::audio:
        return kAid;
    case MediaTrack::Kind::subtitle:
        break;
    }
    return kSid;
}

} // namespace tarn::mpv
