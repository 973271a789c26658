/*
 * Turns a change of the light flag into a run of blended palettes: setLight fixes the two end
 * palettes and starts the animation, whose steps reach QML through setOrra. The flag changes at
 * once, while the colours follow until the animation ends.
 */
#include "theme/theme_controller.h"

namespace tarn {

ThemeController::ThemeController(QObject *parent) : QObject(parent)
{
    m_animation.setDuration(kSwitchDurationMs);
    m_animation.setEasingCurve(QEasingCurve::Linear);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setOrra(m_from.lerp(&m_to, value.toDouble())); });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] { setOrra(m_to); });
}

void ThemeController::setLight(bool light)
{
    if (light == m_light)
        return;
    m_light = light;
    // A switch during a running switch starts from the colours on screen now.
    m_animation.stop();
    // Stopping early does not emit finished, so m_orra still holds the blend on screen. Both ends
    // must be set before start(), since the steps read them.
    m_from = m_orra;
    m_to = light ? OrraColors::light() : OrraColors::dark();
    m_animation.start();
    Q_EMIT lightChanged();
}

QFont ThemeController::font(int pixelSize, int weight) const
{
    QFont f(fontFamily());
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    return f;
}

void ThemeController::setOrra(const OrraColors &colors)
{
    // Equal colours emit nothing, which spares QML from re-evaluating its colour bindings.
    if (colors == m_orra)
        return;
    m_orra = colors;
    Q_EMIT orraChanged();
}

} // namespace tarn
