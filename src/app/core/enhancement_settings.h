#pragma once
// The shader super resolution presets: their positions, texts and shader files.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace tarn {

/// Positions matter: the state stores the preset as its position.
enum class SuperResolutionPreset { lanczos = 0, fsrcnnx = 1, anime4k = 2 };

/// The preset at a position, or nullopt for a position outside 0..2.
std::optional<SuperResolutionPreset> superResolutionPresetAt(int position);

/// Texts of a preset: selector label, side-panel summary, selector second line.
QString superResolutionPresetLabel(SuperResolutionPreset preset);
QString superResolutionPresetSummary(SuperResolutionPreset preset);
QString superResolutionPresetDetail(SuperResolutionPreset preset);

/// The shader files a preset loads, in loading order (none for lanczos).
QStringList superResolutionShaderFiles(SuperResolutionPreset preset);

} // namespace tarn
