/*
 * Runs the engine's own settings builders and turns their results into text pairs, so a test can
 * compare them with recorded properties without repeating the values.
 */
#pragma once
// The engine's property sets as name/value text, the way the test double records what it was told.

#include "engine/mpv_properties.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace tarn::test {

using PropertyMap = QList<std::pair<QString, QString>>;

// The list keeps the order of the settings, so comparing two results also compares the order in
// which properties are set.
inline PropertyMap asPropertyMap(const mpv::Settings &settings)
{
    PropertyMap map;
    for (const mpv::Setting &setting : settings)
        map << std::pair{QString::fromLatin1(setting.name), QString::fromUtf8(setting.value)};
    return map;
}

inline PropertyMap standardScalingSettings()
{
    return asPropertyMap(mpv::scalingSettings(ScalingProfile{}));
}

inline PropertyMap lanczosSettings()
{
    return asPropertyMap(mpv::scalingSettings(ScalingProfile{ScalingProfile::Kind::lanczos, {}}));
}

inline PropertyMap shaderPresetSettings(const QStringList &paths)
{
    return asPropertyMap(mpv::scalingSettings(ScalingProfile{ScalingProfile::Kind::shaders, paths}));
}

// Interpolation is always enabled here; an empty target or display rate is passed on as unknown
// for the builder to handle.
inline PropertyMap interpolationSettingsFor(std::optional<double> target,
                                            std::optional<double> displayRate = std::nullopt)
{
    return asPropertyMap(mpv::interpolationSettings(InterpolationSetting{true, target, displayRate}));
}

inline PropertyMap interpolationOffSettings()
{
    return asPropertyMap(mpv::interpolationSettings(InterpolationSetting{}));
}

} // namespace tarn::test
