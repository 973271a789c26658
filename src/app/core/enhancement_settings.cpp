#include "core/enhancement_settings.h"

#include <QDir>

namespace tarn {

namespace {

std::pair<QString, QString> entry(const char *name, const QString &value)
{
    return {QString::fromLatin1(name), value};
}

std::pair<QString, QString> entry(const char *name, const char *value)
{
    return {QString::fromLatin1(name), QString::fromLatin1(value)};
}

} // namespace

std::optional<SuperResolutionPreset> superResolutionPresetAt(int position)
{
    if (position < 0 || position > 2)
        return std::nullopt;
    return SuperResolutionPreset(position);
}

QString superResolutionPresetLabel(SuperResolutionPreset preset)
{
    switch (preset) {
    case SuperResolutionPreset::lanczos:
        return QStringLiteral("EWA Lanczos");
    case SuperResolutionPreset::fsrcnnx:
        return QStringLiteral("FSRCNNX");
    case SuperResolutionPreset::anime4k:
        return QStringLiteral("Anime4K");
    }
    return {};
}

QString superResolutionPresetSummary(SuperResolutionPreset preset)
{
    switch (preset) {
    case SuperResolutionPreset::lanczos:
        return QStringLiteral("EWA Lanczos · 去色带");
    case SuperResolutionPreset::fsrcnnx:
        return QStringLiteral("FSRCNNX · GPU 实时增强");
    case SuperResolutionPreset::anime4k:
        return QStringLiteral("Anime4K · 动画线条增强");
    }
    return {};
}

QString superResolutionPresetDetail(SuperResolutionPreset preset)
{
    return preset == SuperResolutionPreset::lanczos ? QStringLiteral("通用高画质缩放")
                                                    : QStringLiteral("GPU 着色器实时增强");
}

QStringList superResolutionShaderFiles(SuperResolutionPreset preset)
{
    switch (preset) {
    case SuperResolutionPreset::lanczos:
        return {};
    case SuperResolutionPreset::fsrcnnx:
        return {QStringLiteral("FSRCNNX_x2_8-0-4-1.glsl")};
    case SuperResolutionPreset::anime4k:
        return {QStringLiteral("Anime4K_Clamp_Highlights.glsl"), QStringLiteral("Anime4K_Restore_CNN_M.glsl"),
                QStringLiteral("Anime4K_Upscale_CNN_x2_M.glsl")};
    }
    return {};
}

QString superResolutionCheckShader(SuperResolutionPreset preset)
{
    const QStringList files = superResolutionShaderFiles(preset);
    return files.isEmpty() ? QString() : files.last();
}

QString joinShaderPaths(const QStringList &paths)
{
    return paths.join(QDir::listSeparator());
}

PropertyMap standardScalingSettings()
{
    return {entry("scale", "bilinear"),       entry("dscale", "bilinear"), entry("cscale", "bilinear"),
            entry("sigmoid-upscaling", "no"), entry("deband", "no"),       entry("glsl-shaders", "")};
}

PropertyMap lanczosSettings()
{
    return {entry("scale", "ewa_lanczossharp"), entry("dscale", "mitchell"),
            entry("cscale", "ewa_lanczossoft"), entry("correct-downscaling", "yes"),
            entry("sigmoid-upscaling", "yes"),  entry("deband", "yes"),
            entry("glsl-shaders", "")};
}

PropertyMap shaderPresetSettings(const QStringList &shaderPaths)
{
    PropertyMap map = standardScalingSettings();
    for (auto &[name, value] : map) {
        if (name == QLatin1String("dscale"))
            value = QStringLiteral("mitchell");
        else if (name == QLatin1String("glsl-shaders"))
            value = joinShaderPaths(shaderPaths);
    }
    return map;
}

QString formatDisplayRate(double fps)
{
    return QString::number(fps, 'f', 3);
}

PropertyMap interpolationSettingsFor(std::optional<double> target, std::optional<double> displayRate)
{
    PropertyMap map{entry("interpolation", "yes"), entry("video-sync", "display-resample"),
                    entry("tscale", "oversample"), entry("interpolation-threshold", "0")};
    if (target && *target > 0)
        map.append(entry(kDisplayFpsOverrideProperty, formatDisplayRate(*target)));
    else if (displayRate && *displayRate > 0)
        map.append(entry(kDisplayFpsOverrideProperty, formatDisplayRate(*displayRate)));
    else
        map.append(entry(kDisplayFpsOverrideProperty, "0"));
    return map;
}

PropertyMap interpolationOffSettings()
{
    return {entry("interpolation", "no"), entry("video-sync", "audio"),
            entry(kDisplayFpsOverrideProperty, "0")};
}

} // namespace tarn
