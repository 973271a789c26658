#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tarn {

/// The player's 25-colour palette. Two constant variants exist (dark, light); theme switches
/// animate between them through lerp().
class OrraColors
{
    Q_GADGET
    QML_VALUE_TYPE(orraColors)
#define TARN_ORRA_COLOR(name) Q_PROPERTY(QColor name MEMBER name CONSTANT)
    TARN_ORRA_COLOR(onAccent)
    TARN_ORRA_COLOR(background)
    TARN_ORRA_COLOR(surface)
    TARN_ORRA_COLOR(surfaceRaised)
    TARN_ORRA_COLOR(surfaceMuted)
    TARN_ORRA_COLOR(border)
    TARN_ORRA_COLOR(divider)
    TARN_ORRA_COLOR(textPrimary)
    TARN_ORRA_COLOR(textSecondary)
    TARN_ORRA_COLOR(textMuted)
    TARN_ORRA_COLOR(accent)
    TARN_ORRA_COLOR(accentSoft)
    TARN_ORRA_COLOR(accentWarm)
    TARN_ORRA_COLOR(danger)
    TARN_ORRA_COLOR(stageText)
    TARN_ORRA_COLOR(stageTextSecondary)
    TARN_ORRA_COLOR(stageTextMuted)
    TARN_ORRA_COLOR(stageBorder)
    TARN_ORRA_COLOR(stageBackground)
    TARN_ORRA_COLOR(stageGrid)
    TARN_ORRA_COLOR(overlaySurface)
    TARN_ORRA_COLOR(overlayText)
    TARN_ORRA_COLOR(overlayTextSecondary)
    TARN_ORRA_COLOR(overlayBorder)
    TARN_ORRA_COLOR(overlayScrim)
#undef TARN_ORRA_COLOR

public:
    QColor onAccent, background, surface, surfaceRaised, surfaceMuted, border, divider, textPrimary,
        textSecondary, textMuted, accent, accentSoft, accentWarm, danger, stageText, stageTextSecondary,
        stageTextMuted, stageBorder, stageBackground, stageGrid, overlaySurface, overlayText,
        overlayTextSecondary, overlayBorder, overlayScrim;

    static OrraColors dark();
    static OrraColors light();

    /// Channel-by-channel interpolation toward `other` at `t` (0 = this, 1 = other); this palette
    /// itself when there is no other.
    OrraColors lerp(const OrraColors *other, double t) const;

    /// Every field, in palette order (for comparisons and tests).
    QList<QColor> fields() const;

    bool operator==(const OrraColors &other) const
    {
        return fields() == other.fields();
    }
};

} // namespace tarn
