/*
 * Turns the interpolation switch and a target frame rate into engine settings. User changes go
 * through the base class's run(), which handles the busy flag, rollback and message; reapply() and
 * switchOff() call apply() directly and leave the outcome to their caller or ignore it. All of
 * them reach the engine through apply(), and an empty target means following the display.
 */
#include "screens/realtime_interpolation_controller.h"

#include "common/errors.h"
#include "screens/controls_visibility_controller.h"
#include "screens/screen_context.h"

#include <QPointer>
#include <QVariantMap>
#include <cmath>

namespace tarn {

namespace {

constexpr double kTargetChoices[] = {60.0, 90.0, 120.0, 144.0, 165.0, 240.0};

// Rounds to whole frames for display only: 59.94 reads "60 FPS" while the stored target keeps its
// fraction.
QString targetText(double fps)
{
    return QString::number(fps, 'f', 0) + QStringLiteral(" FPS");
}

// Maps NaN, infinities, zero and negatives to an empty target. This also keeps the comparison with
// m_target in setTargetFlow() meaningful, since NaN never equals itself.
std::optional<double> normalisedTarget(std::optional<double> target)
{
    if (!target || !std::isfinite(*target) || *target <= 0)
        return std::nullopt;
    return target;
}

} // namespace

RealtimeInterpolationController::RealtimeInterpolationController(ScreenContext &context,
                                                                 ControlsVisibilityController &controls,
                                                                 BeforeEnable beforeEnable,
                                                                 TargetLocked targetLocked, QObject *parent)
    : RealtimeEnhancementController(context, controls, parent), m_beforeEnable(std::move(beforeEnable)),
      m_targetLocked(std::move(targetLocked))
{
}

QVariantList RealtimeInterpolationController::targets() const
{
    QVariantList list;
    list << QVariantMap{{QStringLiteral("value"), 0.0},
                        {QStringLiteral("label"), QStringLiteral("自动（显示器刷新率）")},
                        {QStringLiteral("selected"), !m_target.has_value()}};
    // A target outside this list, such as 75, leaves every entry unselected; an empty one selects
    // only the automatic entry above.
    for (const double fps : kTargetChoices) {
        list << QVariantMap{{QStringLiteral("value"), fps},
                            {QStringLiteral("label"), targetText(fps)},
                            {QStringLiteral("selected"), m_target == fps}};
    }
    return list;
}

QString RealtimeInterpolationController::targetLabel() const
{
    return m_target ? targetText(*m_target) : QStringLiteral("自动");
}

QString RealtimeInterpolationController::targetDetail() const
{
    return m_target ? QStringLiteral("目标 ") + targetLabel() + QStringLiteral("，受显示器限制")
                    : QStringLiteral("跟随显示器刷新率");
}

QCoro::Task<SettingOutcome> RealtimeInterpolationController::apply(bool enabled, std::optional<double> target)
{
    MediaEngine *engine = m_context.liveEngine();
    // A missing engine is reported as an outcome, not thrown, so each caller decides whether it is
    // a failure.
    if (!engine)
        co_return SettingOutcome::unavailable;
    // Automatic: the display's own rate, which the engine cannot know under the render API.
    const InterpolationSetting setting{enabled, target,
                                       target ? std::nullopt : m_context.displayRefreshRate()};
    co_return co_await engine->applyInterpolation(setting);
}

RealtimeChange RealtimeInterpolationController::switchChange(bool on)
{
    return RealtimeChange{
        .apply = [this, on]() -> QCoro::Task<void> {
            QPointer self(this);
            // Runs before the engine is asked, and only when switching on. The wait may outlast
            // the controller, hence the check before any member is used again.
            if (on && m_beforeEnable) {
                co_await m_beforeEnable();
                if (!self)
                    co_return;
            }
            const SettingOutcome outcome = co_await apply(on, m_target);
            if (!self)
                co_return;
            if (outcome == SettingOutcome::unavailable)
                throw StateException(QStringLiteral("libmpv 插帧接口不可用"));
            // Lack of support fails only a switch to on; when switching off it passes, and run()
            // records the enhancement as off.
            if (on && outcome == SettingOutcome::notSupported)
                throw StateException(QStringLiteral("当前视频输出不支持 MEMC 插帧"));
        },
        .taken = {},
        .refused = {},
        .fallBack = [this]() -> QCoro::Task<void> { co_await apply(false, m_target); },
        .failurePrefix = QStringLiteral("MEMC 插帧启用失败："),
    };
}

void RealtimeInterpolationController::setTarget(double fps)
{
    // 0 is the value of the menu's automatic entry.
    setTarget(fps > 0 ? std::optional<double>(fps) : std::nullopt);
}

void RealtimeInterpolationController::setTarget(std::optional<double> target)
{
    m_tasks.start(setTargetFlow(target));
}

QCoro::Task<void> RealtimeInterpolationController::setTargetFlow(std::optional<double> target)
{
    if (!m_context.mounted())
        co_return;
    target = normalisedTarget(target);
    // Tested before the unchanged-target check, so picking even the current target explains the
    // lock.
    if (m_targetLocked && m_targetLocked()) {
        m_context.showMessage(QStringLiteral("请先关闭实验性插帧，再修改目标帧率"));
        co_return;
    }
    if (m_busy || target == m_target)
        co_return;
    m_controls.holdVisible();
    const std::optional<double> previous = m_target;
    // Recorded before the engine answers, so the menu shows the choice at once. Going from 60 to
    // 120 while enabled shows 120 immediately; if apply() throws, refused() puts 60 back and
    // fallBack() sends 60 to the engine again.
    update([&] { m_target = target; });
    if (!m_enabled)
        co_return; // takes effect when switched on
    RealtimeChange change{
        .apply = [this, target]() -> QCoro::Task<void> {
            if (co_await apply(true, target) == SettingOutcome::unavailable)
                throw StateException(QStringLiteral("libmpv 插帧目标帧率接口不可用"));
        },
        .taken = {},
        .refused = [this, previous] { update([&] { m_target = previous; }); },
        .fallBack = [this, previous]() -> QCoro::Task<void> { co_await apply(true, previous); },
        .failurePrefix = QStringLiteral("MEMC 目标帧率设置失败："),
    };
    co_await run(std::move(change));
}

QCoro::Task<void> RealtimeInterpolationController::reapply()
{
    if (m_enabled)
        co_await apply(true, m_target);
}

// Already off counts as success without asking the engine. Otherwise m_enabled is cleared only
// once the engine has answered with something other than unavailable, so a false result from a
// live controller leaves the switch on.
QCoro::Task<bool> RealtimeInterpolationController::switchOff()
{
    if (!m_enabled)
        co_return true;
    QPointer self(this);
    const SettingOutcome outcome = co_await apply(false, m_target);
    if (!self || outcome == SettingOutcome::unavailable)
        co_return false;
    update([&] { m_enabled = false; });
    co_return true;
}

} // namespace tarn
