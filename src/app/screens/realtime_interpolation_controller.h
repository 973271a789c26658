#pragma once
// Real-time interpolation: the engine's display-resampled interpolation, its switch and target.

#include "engine/media_engine.h"
#include "screens/task_group.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace tarn {

class ControlsVisibilityController;
class ScreenContext;

class RealtimeInterpolationController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    Q_PROPERTY(bool enabled READ enabled NOTIFY changed FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY changed FINAL)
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

    bool enabled() const { return m_enabled; }
    bool busy() const { return m_busy; }
    /// None: follow the display.
    const std::optional<double> &target() const { return m_target; }
    QVariantList targets() const;
    QString targetLabel() const;
    QString targetDetail() const;

    Q_INVOKABLE void toggle();
    /// 0 or less: follow the display.
    Q_INVOKABLE void setTarget(double fps);

    void setTarget(std::optional<double> target);
    /// Applies the present choice to a freshly opened file.
    QCoro::Task<void> reapply();
    /// Switches interpolation off (before an offline interpolation, which makes its own frames);
    /// false when the engine would not take it.
    QCoro::Task<bool> switchOff();
    QCoro::Task<void> idle() { return m_tasks.idle(); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> toggleFlow();
    QCoro::Task<void> setTargetFlow(std::optional<double> target);
    QCoro::Task<SettingOutcome> apply(bool enabled, std::optional<double> target);
    void update(const std::function<void()> &mutate);

    ScreenContext &m_context;
    ControlsVisibilityController &m_controls;
    BeforeEnable m_beforeEnable;
    TargetLocked m_targetLocked;
    bool m_enabled = false;
    bool m_busy = false;
    std::optional<double> m_target = 60.0;
    TaskGroup m_tasks{this};
};

} // namespace tarn
