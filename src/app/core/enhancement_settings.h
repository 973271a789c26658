#pragma once
// The libmpv property sets of the real-time enhancements (shader super resolution and
// display-resampled interpolation), as ordered name/value lists.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace tarn {

/// libmpv option names and text values, applied in this order.
using PropertyMap = QList<std::pair<QString, QString>>;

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
/// The shader whose name must appear in the read-back "glsl-shaders" once the preset is on.
QString superResolutionCheckShader(SuperResolutionPreset preset);

/// Joins shader paths for "glsl-shaders" as libmpv splits path lists: ";" on Windows, ":"
/// elsewhere (a ";"-joined list is taken as one file name off Windows and loads nothing).
QString joinShaderPaths(const QStringList &paths);

/// Plain bilinear scaling without shaders: switches super resolution off.
PropertyMap standardScalingSettings();
/// The high-quality scaler chain of the lanczos preset.
PropertyMap lanczosSettings();
/// Standard scaling with "dscale" mitchell and the given shader paths.
PropertyMap shaderPresetSettings(const QStringList &shaderPaths);

/// libmpv 0.35 (client API 2.0) names the display-rate override "override-display-fps"; later
/// releases renamed it "display-fps-override" and refuse the new name here.
inline constexpr char kDisplayFpsOverrideProperty[] = "override-display-fps";

/// A rate as libmpv gets it: exactly three decimals ("60.000").
QString formatDisplayRate(double fps);

/// Interpolation on. With a target the display-rate override is that target. Without one
/// (automatic) it is the refresh rate of the window's screen when known, else "0": libmpv's
/// render API has no display rate of its own, and "0" drops an override left by an earlier target.
PropertyMap interpolationSettingsFor(std::optional<double> target,
                                     std::optional<double> displayRate = std::nullopt);
/// Interpolation off.
PropertyMap interpolationOffSettings();

} // namespace tarn
