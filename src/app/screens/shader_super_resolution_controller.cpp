/*
 * Turns the chosen preset into a ScalingProfile and hands it to whichever engine is live.
 * Switching and preset changes are packed as RealtimeChange callbacks for the base class to run,
 * and both get their profile from profileFor(). Recovery from a rejected shader is a flow of its
 * own, which turns the feature off and reopens the file. m_enabled, m_preset and m_busy are shared
 * between these flows, so code that resumes after a wait checks that the controller still exists
 * before touching them.
 */
#include "screens/shader_super_resolution_controller.h"

#include "common/errors.h"
#include "core/enhancement_settings.h"
#include "core/shader_service.h"
#include "core/uri.h"
#include "screens/controls_visibility_controller.h"
#include "screens/playback.h"
#include "screens/screen_context.h"

#include <QPointer>
#include <QVariantMap>

namespace tarn {

using namespace std::chrono;

namespace {

// A number outside the presets falls back to lanczos, so the labels and profiles built from it
// need no error case.
SuperResolutionPreset presetOrLanczos(int position)
{
    return superResolutionPresetAt(position).value_or(SuperResolutionPreset::lanczos);
}

/// The engine's verdict on a setting as the failure the user is told about.
void throwUnless(SettingOutcome outcome, const QString &unavailable, const QString &notSupported)
{
    // Any other outcome passes without an exception.
    if (outcome == SettingOutcome::unavailable)
        throw StateException(unavailable);
    if (outcome == SettingOutcome::notSupported)
        throw StateException(notSupported);
}

} // namespace

ShaderSuperResolutionController::ShaderSuperResolutionController(ScreenContext &context, Playback &playback,
                                                                 ControlsVisibilityController &controls,
                                                                 Reapply reapplyAll, QObject *parent)
    : RealtimeEnhancementController(context, controls, parent), m_playback(playback),
      m_reapplyAll(std::move(reapplyAll))
{
}

// Defaulted here, where ShaderService is a complete type, as its unique_ptr requires.
ShaderSuperResolutionController::~ShaderSuperResolutionController() = default;

ShaderService *ShaderSuperResolutionController::shaderService()
{
    if (!m_shaderService)
        m_shaderService = std::make_unique<ShaderService>(m_context.tempDir());
    return m_shaderService.get();
}

QVariantList ShaderSuperResolutionController::presets() const
{
    QVariantList list;
    // The selected flag compares the enum's integer value with m_preset, so those values must stay
    // equal to the numbers that setPreset() accepts.
    for (const auto preset :
         {SuperResolutionPreset::lanczos, SuperResolutionPreset::fsrcnnx, SuperResolutionPreset::anime4k}) {
        list << QVariantMap{{QStringLiteral("label"), superResolutionPresetLabel(preset)},
                            {QStringLiteral("summary"), superResolutionPresetSummary(preset)},
                            {QStringLiteral("detail"), superResolutionPresetDetail(preset)},
                            {QStringLiteral("selected"), int(preset) == m_preset}};
    }
    return list;
}

QString ShaderSuperResolutionController::summary() const
{
    return m_enabled ? superResolutionPresetSummary(presetOrLanczos(m_preset))
                     : QStringLiteral("关闭 · 标准缩放");
}

QString ShaderSuperResolutionController::presetLabel() const
{
    return superResolutionPresetLabel(presetOrLanczos(m_preset));
}

QString ShaderSuperResolutionController::presetDetail() const
{
    return superResolutionPresetDetail(presetOrLanczos(m_preset));
}

QCoro::Task<ScalingProfile> ShaderSuperResolutionController::profileFor(int preset)
{
    const SuperResolutionPreset which = presetOrLanczos(preset);
    // Lanczos needs no shader files, so it returns before the shader service is even created.
    if (which == SuperResolutionPreset::lanczos)
        co_return ScalingProfile{ScalingProfile::Kind::lanczos, {}};
    // Every missing file named at once, before anything is written.
    const QStringList missing = shaderService()->missingShaders(superResolutionShaderFiles(which));
    if (!missing.isEmpty())
        throw NotInstalledException(QStringLiteral("超分着色器未安装：缺少 ") +
                                    missing.join(QStringLiteral("、")));
    QPointer self(this);
    QStringList paths;
    for (const QString &file : superResolutionShaderFiles(which)) {
        const QString path = co_await shaderService()->ensureShader(file);
        // The result must be a profile, so a vanished controller is reported by throwing rather
        // than by an empty return. This is tested for each file because every wait may outlive the
        // controller.
        if (!self)
            throw StateException(QStringLiteral("The player has been closed"));
        paths << path;
    }
    co_return ScalingProfile{ScalingProfile::Kind::shaders, paths};
}

namespace {

QCoro::Task<SettingOutcome> applyScaling(ScreenContext &context, ScalingProfile profile)
{
    // Looked up at the moment of use, so an engine that has gone gives "unavailable" instead of a
    // stale pointer.
    MediaEngine *engine = context.liveEngine();
    if (!engine)
        co_return SettingOutcome::unavailable;
    co_return co_await engine->applyScaling(std::move(profile));
}

} // namespace

RealtimeChange ShaderSuperResolutionController::switchChange(bool on)
{
    // Fixed when the change is built, so the profile and the error text speak of the same preset
    // even if m_preset changes meanwhile.
    const SuperResolutionPreset preset = presetOrLanczos(m_preset);
    return RealtimeChange{
        .apply = [this, on, preset]() -> QCoro::Task<void> {
            QPointer self(this);
            // No co_await inside a conditional expression: GCC 12 mishandles the temporaries there.
            ScalingProfile profile;
            // When switching off, the default-constructed profile goes through unchanged; it is
            // the same one that fallBack applies.
            if (on) {
                profile = co_await profileFor(int(preset));
                if (!self)
                    co_return;
            }
            throwUnless(co_await applyScaling(m_context, profile),
                        QStringLiteral("libmpv 高质量缩放接口不可用"),
                        preset == SuperResolutionPreset::lanczos
                            ? QStringLiteral("当前渲染器不支持 EWA Lanczos 超分优化")
                            : QStringLiteral("当前视频输出不支持 GPU 着色器超分"));
        },
        .taken = {},
        .refused = {},
        .fallBack = [this]() -> QCoro::Task<void> { co_await applyScaling(m_context, ScalingProfile{}); },
        .failurePrefix = QStringLiteral("超分优化启用失败："),
    };
}

void ShaderSuperResolutionController::setPreset(int preset)
{
    m_tasks.start(setPresetFlow(preset));
}

QCoro::Task<void> ShaderSuperResolutionController::setPresetFlow(int preset)
{
    // An unknown number, a running change or the preset already chosen is ignored silently.
    if (!m_context.mounted() || !superResolutionPresetAt(preset) || m_busy || preset == m_preset)
        co_return;
    // The new choice shows before the engine has answered, so the old one is kept for undoing it.
    // Going from 0 to 2 while enabled, refused puts 0 back into m_preset and fallBack applies 0 to
    // the engine.
    const int previous = m_preset;
    update([&] { m_preset = preset; });
    if (!m_enabled)
        co_return; // takes effect when switched on
    RealtimeChange change{
        .apply = [this, preset]() -> QCoro::Task<void> {
            // Only "unavailable" becomes an exception here, unlike in switchChange(); missing
            // shader files already throw from profileFor().
            if (co_await applyPreset(preset) == SettingOutcome::unavailable)
                throw StateException(QStringLiteral("着色器接口不可用"));
        },
        .taken = {},
        .refused = [this, previous] { update([&] { m_preset = previous; }); },
        .fallBack = [this, previous]() -> QCoro::Task<void> { co_await applyPreset(previous); },
        .failurePrefix = QStringLiteral("超分预设切换失败："),
    };
    co_await run(std::move(change));
}

QCoro::Task<SettingOutcome> ShaderSuperResolutionController::applyPreset(int preset)
{
    QPointer self(this);
    const ScalingProfile profile = co_await profileFor(preset);
    // m_context belongs to the controller, so it can't be read once that is gone.
    if (!self)
        co_return SettingOutcome::unavailable;
    co_return co_await applyScaling(m_context, profile);
}

QCoro::Task<void> ShaderSuperResolutionController::reapply()
{
    // While the feature is off nothing is sent to the engine. The outcome is not examined, but an
    // exception from profileFor() reaches the caller.
    if (m_enabled)
        co_await applyPreset(m_preset);
}

QCoro::Task<void> ShaderSuperResolutionController::switchOff()
{
    if (!m_enabled)
        co_return;
    QPointer self(this);
    co_await applyScaling(m_context, ScalingProfile{});
    if (!self)
        co_return;
    // Changed only after the engine call has ended, and whatever its outcome. The preset returns
    // to lanczos too, so switching on again starts from there.
    update([&] {
        m_enabled = false;
        m_preset = int(SuperResolutionPreset::lanczos);
    });
}

void ShaderSuperResolutionController::recoverFromRendererFailure(const QString &errorText)
{
    // recoverFlow() takes the text by value, because the caller's reference may be dead by the
    // time the coroutine resumes.
    m_tasks.start(recoverFlow(errorText));
}

QCoro::Task<void> ShaderSuperResolutionController::recoverFlow(QString errorText)
{
    // The flag folds repeated reports into one recovery. Lanczos is left out because its profile
    // carries no shader files that could have been rejected.
    if (m_recovering || !m_enabled || presetOrLanczos(m_preset) == SuperResolutionPreset::lanczos)
        co_return;
    QPointer self(this);
    m_recovering = true;
    // Entry and position are read before the first wait, so the reopen uses what was playing when
    // the failure was reported.
    const std::optional<MediaEntry> entry = m_playback.current();
    const microseconds position = m_playback.position();

    std::exception_ptr failure;
    try {
        co_await applyScaling(m_context, ScalingProfile{});
        if (!self)
            co_return;
        if (!m_context.mounted()) {
            m_recovering = false;
            co_return;
        }
        // This must precede the reopen: with m_enabled false, reapply() does nothing and can't
        // bring the rejected shader back.
        update([&] {
            m_enabled = false;
            m_preset = int(SuperResolutionPreset::lanczos);
            m_busy = false;
        });
        m_playback.clearError();
        // The loading state is raised only if there is a file to reopen.
        m_playback.setLoading(entry.has_value());
        if (entry) {
            MediaEngine *engine = m_context.liveEngine();
            // The throw lands in the handler below and is shown as a failed fall-back.
            if (!engine)
                throw StateException(QStringLiteral("The player has been closed"));
            // The position goes with the open: a seek before the file has loaded would be dropped.
            engine->open(entry->isNetwork() ? entry->source : fileUriFromPath(entry->source),
                         std::max(position, 0us));
            co_await m_reapplyAll();
            if (!self)
                co_return;
        }
        m_playback.setLoading(false);
        m_context.showMessage(QStringLiteral("当前视频输出不支持该 GPU 着色器，已自动关闭。") + errorText);
    } catch (...) {
        // Kept for later, so that the check on self below covers success and failure alike.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        m_playback.showError(QStringLiteral("着色器回退失败：") + failureText(failure));
    // Cleared after a failure as well, otherwise later rejections would be ignored.
    m_recovering = false;
}

} // namespace tarn
