#pragma once
// Shader super resolution: the presets, the switch, the preset change, and the fall-back when the
// video output rejects a shader.

#include "engine/media_engine.h"
#include "screens/realtime_enhancement_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace tarn {

class Playback;
class ShaderService;

class ShaderSuperResolutionController : public tarn::RealtimeEnhancementController
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    /// 0 lanczos, 1 fsrcnnx, 2 anime4k.
    Q_PROPERTY(int preset READ preset NOTIFY changed FINAL)
    /// The selector's presets as maps with "label", "summary", "detail", "selected", in order.
    Q_PROPERTY(QVariantList presets READ presets NOTIFY changed FINAL)
    /// The selector's label and second line for the chosen preset.
    Q_PROPERTY(QString presetLabel READ presetLabel NOTIFY changed FINAL)
    Q_PROPERTY(QString presetDetail READ presetDetail NOTIFY changed FINAL)
    /// The side panel's line: the preset's summary, or "关闭 · 标准缩放".
    Q_PROPERTY(QString summary READ summary NOTIFY changed FINAL)

public:
    /// Re-applies every real-time enhancement to a freshly opened file.
    using Reapply = std::function<QCoro::Task<void>()>;

    ShaderSuperResolutionController(ScreenContext &context, Playback &playback,
                                    ControlsVisibilityController &controls, Reapply reapplyAll,
                                    QObject *parent = nullptr);
    ~ShaderSuperResolutionController() override;

    int preset() const { return m_preset; }
    QVariantList presets() const;
    QString summary() const;
    QString presetLabel() const;
    QString presetDetail() const;

    Q_INVOKABLE void setPreset(int preset);

    /// The scaling of a preset; materialises its shaders first (throws when that fails).
    QCoro::Task<ScalingProfile> profileFor(int preset);
    /// Applies the present choice to a freshly opened file.
    QCoro::Task<void> reapply();
    /// Back to standard scaling (before AI upscaling, which works on the source itself).
    QCoro::Task<void> switchOff();
    /// The video output refused a shader: standard scaling, and the file reopened where it was.
    void recoverFromRendererFailure(const QString &errorText);
    ShaderService *shaderService();

private:
    RealtimeChange switchChange(bool on) override;
    QCoro::Task<void> setPresetFlow(int preset);
    QCoro::Task<void> recoverFlow(QString errorText);
    /// Materialises a preset's shaders and applies its scaling (throws when the shaders fail).
    QCoro::Task<SettingOutcome> applyPreset(int preset);

    Playback &m_playback;
    Reapply m_reapplyAll;
    int m_preset = 0;
    bool m_recovering = false;
    std::unique_ptr<ShaderService> m_shaderService;
};

} // namespace tarn
