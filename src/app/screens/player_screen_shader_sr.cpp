// Shader super resolution: presets, switching, preset change, the fallback when the video output
// rejects a shader, and re-applying the real-time enhancements after each open.
#include "screens/player_screen_state.h"

#include "core/errors.h"
#include "core/shader_service.h"
#include "core/uri.h"
#include "platform/platform.h"

#include <QDir>
#include <QVariantMap>

namespace tarn {

using namespace std::chrono;

namespace {

// Turns a super resolution preset into libmpv properties, writes them and goes back when the
// engine refuses. superResolutionSettingsFor is the common step: it obtains the shader files
// before building the list, for toggling, preset changes and re-applying alike.
// m_superResolutionBusy keeps a toggle and a preset change from overlapping, and
// m_shaderRecoveryRunning keeps out a second recovery. A stored number that names no preset is
// read as Lanczos through the helper here, while setSuperResolutionPreset refuses such a number.
SuperResolutionPreset presetOrLanczos(int position)
{
    return superResolutionPresetAt(position).value_or(SuperResolutionPreset::lanczos);
}

} // namespace

ShaderService *PlayerScreenState::shaderService()
{
    // Created on first use and kept by the screen; callers borrow the pointer.
    if (!m_shaderService)
        m_shaderService =
            std::make_unique<ShaderService>(m_platform ? m_platform->tempDir() : QDir::tempPath());
    return m_shaderService.get();
}

QVariantList PlayerScreenState::superResolutionPresets()
{
    QVariantList list;
    // The entries carry no preset number, so their order is what ties an entry to its preset. A
    // view that sends back a list position depends on it.
    for (const auto preset :
         {SuperResolutionPreset::lanczos, SuperResolutionPreset::fsrcnnx, SuperResolutionPreset::anime4k}) {
        list << QVariantMap{{QStringLiteral("label"), superResolutionPresetLabel(preset)},
                            {QStringLiteral("summary"), superResolutionPresetSummary(preset)},
                            {QStringLiteral("detail"), superResolutionPresetDetail(preset)}};
    }
    return list;
}

QString PlayerScreenState::superResolutionSummary() const
{
    return m_superResolutionEnabled ? superResolutionPresetSummary(presetOrLanczos(m_superResolutionPreset))
                                    : QStringLiteral("关闭 · 标准缩放");
}

// Writes the properties in list order and stops at the first refusal without undoing the earlier
// ones. If the third of five is refused, two are in force, two were never tried and the result is
// false, so callers write a full list to go back. An empty list counts as applied.
QCoro::Task<bool> PlayerScreenState::applyMpvSettings(PropertyMap settings)
{
    // Plain indexing: GCC 12 miscompiles structured bindings inside coroutines.
    bool applied = true;
    for (qsizetype i = 0; applied && i < settings.size(); ++i)
        applied = setMpvProperty(settings.at(i).first, settings.at(i).second);
    co_return applied;
}

QCoro::Task<PropertyMap> PlayerScreenState::superResolutionSettingsFor(int preset)
{
    const SuperResolutionPreset which = presetOrLanczos(preset);
    // Lanczos is made of properties alone, so no shader file is needed.
    if (which == SuperResolutionPreset::lanczos)
        co_return lanczosSettings();
    QPointer self(this);
    QStringList paths;
    for (const QString &file : superResolutionShaderFiles(which)) {
        // Files are fetched one after another, so the paths keep the order of the preset's file
        // list.
        const QString path = co_await shaderService()->ensureShader(file);
        // A value has to be returned, so a destroyed screen is reported by throwing. Callers test
        // their own guarded pointer before acting on the exception.
        if (!self)
            throw StateException(QStringLiteral("The player has been closed"));
        paths << path;
    }
    co_return shaderPresetSettings(paths);
}

QCoro::Task<void> PlayerScreenState::toggleSuperResolution()
{
    if (!m_mounted || m_superResolutionBusy)
        co_return;
    QPointer self(this);
    holdControlsVisible();
    const bool on = !m_superResolutionEnabled;
    // Read once before the waits, so the settings written and the read-back below refer to the
    // same preset.
    const SuperResolutionPreset preset = presetOrLanczos(m_superResolutionPreset);
    rebuild([&] { m_superResolutionBusy = true; });

    std::exception_ptr failure;
    try {
        // No co_await inside a conditional expression: GCC 12 mishandles the temporaries there.
        PropertyMap settings = standardScalingSettings();
        if (on) {
            settings = co_await superResolutionSettingsFor(int(preset));
            if (!self)
                co_return;
        }
        const bool applied = co_await applyMpvSettings(settings);
        if (!self)
            co_return;
        if (!applied)
            throw StateException(QStringLiteral("libmpv 高质量缩放接口不可用"));
        // Success of the write alone is not enough: the scaler is read back, and a missing or
        // different name is treated as unsupported.
        if (on && preset == SuperResolutionPreset::lanczos) {
            if (getMpvProperty(QStringLiteral("scale")).value_or(QString()).trimmed() !=
                QLatin1String("ewa_lanczossharp"))
                throw StateException(QStringLiteral("当前渲染器不支持 EWA Lanczos 超分优化"));
        } else if (on) {
            // Shader presets are confirmed by finding the preset's check shader in the engine's
            // list; an unreadable list counts as a refusal.
            const std::optional<QString> shaders = getMpvProperty(QStringLiteral("glsl-shaders"));
            if (!shaders || !shaders->contains(superResolutionCheckShader(preset)))
                throw StateException(QStringLiteral("当前视频输出不支持 GPU 着色器超分"));
        }
        rebuild([&] { m_superResolutionEnabled = on; });
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch block.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // Standard scaling overwrites whatever a half-applied list left behind.
        const PropertyMap standard = standardScalingSettings();
        co_await applyMpvSettings(standard);
        if (!self)
            co_return;
        showMessage(QStringLiteral("超分优化启用失败：") + failureText(failure));
    }
    rebuild([&] { m_superResolutionBusy = false; });
}

QCoro::Task<void> PlayerScreenState::setSuperResolutionPreset(int preset)
{
    // The number must name a preset. Choosing the current one again, or any while another change
    // is running, does nothing.
    if (!m_mounted || !superResolutionPresetAt(preset) || m_superResolutionBusy ||
        preset == m_superResolutionPreset)
        co_return;
    QPointer self(this);
    // The new preset is shown at once, so the old one is kept to restore the stored choice and the
    // engine after a failure.
    const int previous = m_superResolutionPreset;
    rebuild([&] {
        m_superResolutionPreset = preset;
        m_superResolutionBusy = true;
    });
    if (!m_superResolutionEnabled) {
        // Takes effect when switched on.
        rebuild([&] { m_superResolutionBusy = false; });
        co_return;
    }

    std::exception_ptr failure;
    try {
        const PropertyMap settings = co_await superResolutionSettingsFor(preset);
        if (!self)
            co_return;
        const bool applied = co_await applyMpvSettings(settings);
        if (!self)
            co_return;
        if (!applied)
            throw StateException(QStringLiteral("着色器接口不可用"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        rebuild([&] { m_superResolutionPreset = previous; });
        // Restoring can fail too, since the previous preset may need its shader files fetched
        // again. The inner try keeps that from skipping the message and the release of the busy
        // flag.
        try {
            const PropertyMap settings = co_await superResolutionSettingsFor(previous);
            if (!self)
                co_return;
            co_await applyMpvSettings(settings);
        } catch (...) {
            // The previous preset's own failure adds nothing to the message below.
        }
        if (!self)
            co_return;
        showMessage(QStringLiteral("超分预设切换失败：") + failureText(failure));
    }
    rebuild([&] { m_superResolutionBusy = false; });
}

// Takes the text by value, because it is used after waits that may outlast the caller's string.
QCoro::Task<void> PlayerScreenState::recoverFromShaderSuperResolution(QString errorText)
{
    // Lanczos loads no shader, so there is nothing to fall back from. The running flag absorbs
    // further errors that arrive during a recovery.
    if (m_shaderRecoveryRunning || !m_superResolutionEnabled ||
        presetOrLanczos(m_superResolutionPreset) == SuperResolutionPreset::lanczos)
        co_return;
    QPointer self(this);
    m_shaderRecoveryRunning = true;
    // Entry and position are noted before the first wait, so the reopen below uses the state at
    // the time of the error.
    const std::optional<MediaEntry> entry = m_current;
    const microseconds position = m_position;

    std::exception_ptr failure;
    try {
        const PropertyMap standard = standardScalingSettings();
        co_await applyMpvSettings(standard);
        if (!self)
            co_return;
        // This exit skips the end of the function, so it has to clear the running flag itself;
        // otherwise later recoveries would be refused.
        if (!m_mounted) {
            m_shaderRecoveryRunning = false;
            co_return;
        }
        // The preset is reset along with the switch, so switching on again starts from Lanczos and
        // not from the rejected shader.
        rebuild([&] {
            m_superResolutionEnabled = false;
            m_superResolutionPreset = int(SuperResolutionPreset::lanczos);
            m_superResolutionBusy = false;
            m_errorText.reset();
            m_loading = entry.has_value();
        });
        if (entry) {
            if (!m_player || !m_player->isAlive())
                throw StateException(QStringLiteral("The player has been closed"));
            // The position goes with the open: a seek before the file has loaded would be dropped.
            m_player->open(entry->isNetwork() ? entry->source : fileUriFromPath(entry->source),
                           std::max(position, 0us));
            // Super resolution is already marked off here, so this brings back real-time
            // interpolation at most and cannot load the shader again.
            co_await reapplyEnhancements();
            if (!self)
                co_return;
        }
        rebuild([&] { m_loading = false; });
        showMessage(QStringLiteral("当前视频输出不支持该 GPU 着色器，已自动关闭。") + errorText);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The failure text replaces the error cleared above, and the loading sign is removed because
    // the success path did not get that far.
    if (failure) {
        const QString text = QStringLiteral("着色器回退失败：") + failureText(failure);
        rebuild([&] {
            m_errorText = text;
            m_loading = false;
        });
    }
    m_shaderRecoveryRunning = false;
}

// Writes again what the flags say is on. Refused properties are not reported and the flags stay as
// they are, but an exception, such as one from fetching a shader, reaches the caller.
QCoro::Task<void> PlayerScreenState::reapplyEnhancements()
{
    QPointer self(this);
    // Interpolation first, then the scalers and shaders.
    if (m_interpolationEnabled) {
        const PropertyMap interpolation = interpolationSettingsForTarget(m_interpolationTarget);
        co_await applyMpvSettings(interpolation);
        if (!self)
            co_return;
    }
    if (m_superResolutionEnabled) {
        const PropertyMap settings = co_await superResolutionSettingsFor(m_superResolutionPreset);
        if (!self)
            co_return;
        co_await applyMpvSettings(settings);
    }
}

void PlayerScreenState::requestToggleSuperResolution()
{
    startTask(toggleSuperResolution());
}

void PlayerScreenState::requestSuperResolutionPreset(int preset)
{
    startTask(setSuperResolutionPreset(preset));
}

} // namespace tarn
