/*
 * Maps each super resolution preset to its texts and shader files through stateless lookups, and
 * turns a stored position back into a preset after checking its range.
 */
#include "core/enhancement_settings.h"

#include <QDir>

namespace tarn {

std::optional<SuperResolutionPreset> superResolutionPresetAt(int position)
{
    // The check has to come before the cast, which would accept any number: 2 gives anime4k, while
    // 3 or -1 gives nullopt.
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
    // Reached just by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new preset is not handled.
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
    // Both shader presets share the second text; a new preset would get it too unless a case is
    // added.
    return preset == SuperResolutionPreset::lanczos ? QStringLiteral("通用高画质缩放")
                                                    : QStringLiteral("GPU 着色器实时增强");
}

QStringList superResolutionShaderFiles(SuperResolutionPreset preset)
{
    switch (preset) {
    case SuperResolutionPreset::lanczos:
        // An empty list is a valid answer here: this preset needs no shader file.
        return {};
    case SuperResolutionPreset::fsrcnnx:
        return {QStringLiteral("FSRCNNX_x2_8-0-4-1.glsl")};
    case SuperResolutionPreset::anime4k:
        return {QStringLiteral("Anime4K_Clamp_Highlights.glsl"), QStringLiteral("Anime4K_Restore_CNN_M.glsl"),
                QStringLiteral("Anime4K_Upscale_CNN_x2_M.glsl")};
    }
    return {};
}

} // namespace tarn
