/*
 * Declares the singleton through which QML reads the current palette, the light or dark choice and
 * the fixed typography. Palette and mode each have a change signal, so bindings on them update,
 * while fonts and metrics are constant properties that bindings need not watch. The palette is
 * held by value, next to two further palettes and the animation that serve a switch.
 */
#pragma once

#include "theme/interface_font.h"
#include "theme/orra_colors.h"

#include <QFont>
#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace tarn {

/// The theme in force, as QML sees it (`Theme.orra.accent`, `Theme.titleFont`). A switch between
/// light and dark animates every colour linearly over 220 ms.
class ThemeController : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(tarn::OrraColors orra READ orra NOTIFY orraChanged FINAL)
    Q_PROPERTY(bool light READ isLight WRITE setLight NOTIFY lightChanged FINAL)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT FINAL)
    Q_PROPERTY(QString brandFontFamily READ brandFontFamily CONSTANT FINAL)
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily CONSTANT FINAL)
    Q_PROPERTY(QFont headlineFont READ headlineFont CONSTANT FINAL)
    Q_PROPERTY(QFont titleFont READ titleFont CONSTANT FINAL)
    Q_PROPERTY(QFont labelFont READ labelFont CONSTANT FINAL)
    Q_PROPERTY(QFont bodyFont READ bodyFont CONSTANT FINAL)
    Q_PROPERTY(QFont captionFont READ captionFont CONSTANT FINAL)
    Q_PROPERTY(double bodyLineHeight READ bodyLineHeight CONSTANT FINAL)
    Q_PROPERTY(int switchDurationMs READ switchDurationMs CONSTANT FINAL)

public:
    explicit ThemeController(QObject *parent = nullptr);

    // Also exposed to QML through switchDurationMs(), so both sides share one number.
    static constexpr int kSwitchDurationMs = 220;

    // The reference shows later palette changes too; copy it to keep a snapshot.
    const OrraColors &orra() const { return m_orra; }
    bool isLight() const { return m_light; }
    void setLight(bool light);

    QString fontFamily() const { return interfaceFontFamily(); }
    QString brandFontFamily() const { return QStringLiteral("Manrope"); }
    QString iconFontFamily() const { return QStringLiteral("Material Icons"); }
    // The text styles differ just in the pixel size and weight passed to font(). Being CONSTANT,
    // they must not vary at run time, since QML would get no signal.
    QFont headlineFont() const { return font(22, 700); }
    QFont titleFont() const { return font(15, 600); }
    QFont labelFont() const { return font(13, 600); }
    QFont bodyFont() const { return font(13, 400); }
    QFont captionFont() const { return font(12, 400); }
    double bodyLineHeight() const { return 1.45; }
    int switchDurationMs() const { return kSwitchDurationMs; }

    /// Whether a switch animation is running (tests).
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }

Q_SIGNALS:
    void orraChanged();
    void lightChanged();

private:
    QFont font(int pixelSize, int weight) const;
    void setOrra(const OrraColors &colors);

    // Has to agree with the initial palette below: false goes with dark().
    bool m_light = false;
    OrraColors m_orra = OrraColors::dark();
    // Default-constructed, so its colours are invalid until a palette is assigned; the same holds
    // for m_to.
    OrraColors m_from;
    OrraColors m_to;
    QVariantAnimation m_animation;
};

} // namespace tarn
