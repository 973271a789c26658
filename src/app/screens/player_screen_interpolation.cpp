// Real-time interpolation: libmpv's display-resampled interpolation, its switch and target.
#include "screens/player_screen_state.h"

#include "core/errors.h"

#include <QVariantMap>
#include <cmath>

namespace tarn {

namespace {

// Switches libmpv's real-time interpolation and changes its target rate. Both coroutines turn the
// wanted state into a property list, send it through applyMpvSettings and, on failure, write a
// second list to go back. They share m_interpolationBusy: while it is set neither starts a change,
// and the last statement of each clears it. An empty target means the rate follows the display.
// The request functions start the coroutines as tasks for callers that cannot await.
constexpr double kTargetChoices[] = {60.0, 90.0, 120.0, 144.0, 165.0, 240.0};

QString targetLabel(double fps)
{
    // Zero decimals, so 60.0 reads "60 FPS"; a fractional rate is rounded in the label, not in the
    // value.
    return QString::number(fps, 'f', 0) + QStringLiteral(" FPS");
}

// Folds empty, NaN, infinite, zero and negative input into nullopt, so automatic has a single form
// when it is compared with the stored target: 0.0 becomes nullopt, 144.0 stays 144.0.
std::optional<double> normalisedTarget(std::optional<double> target)
{
    if (!target || !std::isfinite(*target) || *target <= 0)
        return std::nullopt;
    return target;
}

} // namespace

PropertyMap PlayerScreenState::interpolationSettingsForTarget(std::optional<double> target) const
{
    // The display is asked for its rate only when there is no explicit target.
    return interpolationSettingsFor(target, target ? std::nullopt : displayRefreshRate());
}

QVariantList PlayerScreenState::interpolationTargets() const
{
    QVariantList list;
    // The value 0.0 stands for automatic. requestInterpolationTarget maps it back to nullopt, so a
    // listed value can be sent back unchanged.
    list << QVariantMap{{QStringLiteral("value"), 0.0},
                        {QStringLiteral("label"), QStringLiteral("自动（显示器刷新率）")},
                        {QStringLiteral("selected"), !m_interpolationTarget.has_value()}};
    for (const double fps : kTargetChoices) {
        // An empty target equals no number, so under automatic none of these is selected. A stored
        // rate outside the list, such as 75, selects no entry at all.
        list << QVariantMap{{QStringLiteral("value"), fps},
                            {QStringLiteral("label"), targetLabel(fps)},
                            {QStringLiteral("selected"), m_interpolationTarget == fps}};
    }
    return list;
}

QString PlayerScreenState::interpolationTargetLabel() const
{
    return m_interpolationTarget ? targetLabel(*m_interpolationTarget) : QStringLiteral("自动");
}

QString PlayerScreenState::interpolationTargetDetail() const
{
    return m_interpolationTarget
               ? QStringLiteral("目标 ") + interpolationTargetLabel() + QStringLiteral("，受显示器限制")
               : QStringLiteral("跟随显示器刷新率");
}

QCoro::Task<void> PlayerScreenState::toggleInterpolation()
{
    if (!m_mounted || m_interpolationBusy)
        co_return;
    // The screen can be destroyed while a co_await is pending. This pointer then turns null, so it
    // is tested after each wait before a member is touched.
    QPointer self(this);
    holdControlsVisible();
    const bool on = !m_interpolationEnabled;
    rebuild([&] { m_interpolationBusy = true; });

    std::exception_ptr failure;
    try {
        // Switching on leaves the offline output first, so the settings below are written after
        // the source has been reopened.
        if (on && m_experimentalInterpolationActive) {
            co_await disableExperimentalInterpolation();
            if (!self)
                co_return;
        }
        const PropertyMap settings =
            on ? interpolationSettingsForTarget(m_interpolationTarget) : interpolationOffSettings();
        const bool applied = co_await applyMpvSettings(settings);
        if (!self)
            co_return;
        if (!applied)
            throw StateException(QStringLiteral("libmpv 插帧接口不可用"));
        // An accepted write is not taken as proof: the property is read back, and a missing value
        // counts as a refusal just like "no".
        if (on && getMpvProperty(QStringLiteral("interpolation")).value_or(QString()).trimmed() !=
                      QLatin1String("yes"))
            throw StateException(QStringLiteral("当前视频输出不支持 MEMC 插帧"));
        if (m_mounted) {
            // The flag follows the engine, changing only after the write and the read-back have
            // passed.
            rebuild([&] { m_interpolationEnabled = on; });
            if (m_fpsVisible) {
                co_await refreshFps();
                if (!self)
                    co_return;
            }
        }
    } catch (...) {
        // A catch block cannot contain co_await, so the exception is kept and handled below, where
        // the engine can be set back.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // applyMpvSettings stops at the first refused property, so part of the list may already be
        // in force; the whole off list is written to undo it.
        const PropertyMap off = interpolationOffSettings();
        co_await applyMpvSettings(off);
        if (!self)
            co_return;
        showMessage(QStringLiteral("MEMC 插帧启用失败：") + failureText(failure));
    }
    rebuild([&] { m_interpolationBusy = false; });
}

QCoro::Task<void> PlayerScreenState::setInterpolationTarget(std::optional<double> target)
{
    if (!m_mounted)
        co_return;
    // Normalised before the comparison below, so asking for 0 while already on automatic counts as
    // no change.
    target = normalisedTarget(target);
    if (m_experimentalInterpolationActive) {
        showMessage(QStringLiteral("请先关闭实验性插帧，再修改目标帧率"));
        co_return;
    }
    if (m_interpolationBusy || target == m_interpolationTarget)
        co_return;
    QPointer self(this);
    holdControlsVisible();
    // Kept for the way back, because the new target is shown before the engine has accepted it.
    const std::optional<double> previous = m_interpolationTarget;
    rebuild([&] { m_interpolationTarget = target; });
    if (!m_interpolationEnabled)
        co_return; // takes effect when switched on
    rebuild([&] { m_interpolationBusy = true; });

    std::exception_ptr failure;
    try {
        const PropertyMap settings = interpolationSettingsForTarget(target);
        const bool applied = co_await applyMpvSettings(settings);
        if (!self)
            co_return;
        if (!applied)
            throw StateException(QStringLiteral("libmpv 插帧目标帧率接口不可用"));
        if (m_fpsVisible) {
            co_await refreshFps();
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The stored target and the engine go back together; otherwise the menu would show a rate
        // that was refused.
        rebuild([&] { m_interpolationTarget = previous; });
        const PropertyMap restore = interpolationSettingsForTarget(previous);
        co_await applyMpvSettings(restore);
        if (!self)
            co_return;
        showMessage(QStringLiteral("MEMC 目标帧率设置失败：") + failureText(failure));
    }
    rebuild([&] { m_interpolationBusy = false; });
}

void PlayerScreenState::requestToggleInterpolation()
{
    startTask(toggleInterpolation());
}

void PlayerScreenState::requestInterpolationTarget(double fps)
{
    // Zero, negative and NaN fail the comparison and mean automatic. Infinity passes here and is
    // folded by normalisedTarget.
    startTask(setInterpolationTarget(fps > 0 ? std::optional<double>(fps) : std::nullopt));
}

} // namespace tarn
