#pragma once
// Real-time interpolation: the engine's display-resampled interpolation, its switch and target.

#include "engine/media_engine.h"
#include "screens/realtime_enhancement_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace tarn {

class RealtimeInterpolationController : public tarn::RealtimeEnhancementController
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    /// The target's choices as maps with "value" (0 = automatic), "label", "selected", in menu order.
    Q_PROPERTY(QVariantList targets READ targets NOTIFY changed FINAL)
    /// "60 FPS", or "自动".
    Q_PROPERTY(QString targetLabel READ targetLabel NOTIFY changed FINAL)
    /// "目标 60 FPS，受显示器限制", or "跟随显示器刷新率".
    Q_PROPERTY(QString targetDetail READ targetDetail NOTIFY changed FINAL)

public:
    /// What must happen before interpolation is switched on (an interpolated file gives way).
    using BeforeEnable = std::function<QCoro::Task<void>()>;
    /// Whether the target may not change now (an interpolated file plays).
    using TargetLocked = std::function<bool()>;

    RealtimeInterpolationController(ScreenContext &context, ControlsVisibilityController &controls,
                                    BeforeEnable beforeEnable, TargetLocked targetLocked,
                                    QObject *parent = nullptr);

    /// None: follow the display.
    const std::optional<double> &target() const { return m_target; }
    QVariantList targets() const;
    QString targetLabel() const;
    QString targetDetail() const;

    /// 0 or less: follow the display.
    Q_INVOKABLE void setTarget(double fps);

    void setTarget(std::optional<double> target);
    /// Applies the present choice to a freshly opened file.
    QCoro::Task<void> reapply();
    /// Switches interpolation off (before an offline interpolation, which makes its own frames);
    /// false when the engine would not take it.
    QCoro::Task<bool> switchOff();

private:
    RealtimeChange switchChange(bool on) override;
    QCoro::Task<void> setTargetFlow(std::optional<double> target);
    QCoro::Task<SettingOutcome> apply(bool enabled, std::optional<double> target);
    BeforeEnable m_beforeEnable;
    TargetLocked m_targetLocked;
    std::optional<double> m_target = 60.0;
};

} // namespace tarn
