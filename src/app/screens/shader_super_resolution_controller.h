#pragma once
// Shader super resolution: the presets, the switch, the preset change, and the fall-back when the
// video output rejects a shader.

#include "engine/media_engine.h"
#include "screens/task_group.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace tarn {

class ControlsVisibilityController;
class PlaybackController;
class ScreenContext;
class ShaderService;

class ShaderSuperResolutionController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    Q_PROPERTY(bool enabled READ enabled NOTIFY changed FINAL)
    /// 0 lanczos, 1 fsrcnnx, 2 anime4k.
    Q_PROPERTY(int preset READ preset NOTIFY changed FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY changed FINAL)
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

    ShaderSuperResolutionController(ScreenContext &context, PlaybackController &playback,
                                    ControlsVisibilityController &controls, Reapply reapplyAll,
                                    QObject *parent = nullptr);
    ~ShaderSuperResolutionController() override;

    bool enabled() const { return m_enabled; }
    int preset() const { return m_preset; }
    bool busy() const { return m_busy; }
    QVariantList presets() const;
    QString summary() const;
    QString presetLabel() const;
    QString presetDetail() const;

    Q_INVOKABLE void toggle();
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
    QCoro::Task<void> idle() { return m_tasks.idle(); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> toggleFlow();
    QCoro::Task<void> setPresetFlow(int preset);
    QCoro::Task<void> recoverFlow(QString errorText);
    void update(const std::function<void()> &mutate);

    ScreenContext &m_context;
    PlaybackController &m_playback;
    ControlsVisibilityController &m_controls;
    Reapply m_reapplyAll;
    bool m_enabled = false;
    int m_preset = 0;
    bool m_busy = false;
    bool m_recovering = false;
    std::unique_ptr<ShaderService> m_shaderService;
    TaskGroup m_tasks{this};
};

} // namespace tarn
