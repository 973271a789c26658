/*
 * Turns two tables of ARGB numbers into palettes, and blends or lists palettes, by walking
 * kFields, an array of pointers to members. Entry n of a table belongs to kFields[n], so a new or
 * moved colour must change kFields, both tables and the count of 25 together. A member left out of
 * kFields would be skipped by lerp() and fields(), and so by operator== as well.
 */
#include "theme/orra_colors.h"

#include <cmath>

namespace tarn {
namespace {

constexpr QRgb argb(quint32 value)
{
    return value;
}

// Each channel, alpha included, is blended alone and rounded to the nearest integer: 107 toward 8
// at t = 0.25 gives 82.25, so 82. `t` is not clamped and should stay within 0..1, since QColor
// rejects channels outside 0..255.
QColor mix(const QColor &a, const QColor &b, double t)
{
    auto channel = [t](int from, int to) { return int(std::lround(from + (to - from) * t)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
}

// Members in palette order, so lerp() and fields() walk one table.
QColor OrraColors::*const kFields[] = {
    &OrraColors::onAccent,
    &OrraColors::background,
    &OrraColors::surface,
    &OrraColors::surfaceRaised,
    &OrraColors::surfaceMuted,
    &OrraColors::border,
    &OrraColors::divider,
    &OrraColors::textPrimary,
    &OrraColors::textSecondary,
    &OrraColors::textMuted,
    &OrraColors::accent,
    &OrraColors::accentSoft,
    &OrraColors::accentWarm,
    &OrraColors::danger,
    &OrraColors::stageText,
    &OrraColors::stageTextSecondary,
    &OrraColors::stageTextMuted,
    &OrraColors::stageBorder,
    &OrraColors::stageBackground,
    &OrraColors::stageGrid,
    &OrraColors::overlaySurface,
    &OrraColors::overlayText,
    &OrraColors::overlayTextSecondary,
    &OrraColors::overlayBorder,
    &OrraColors::overlayScrim,
};

OrraColors fromTable(const quint32 (&values)[25])
{
    OrraColors colors;
    // fromRgba() keeps the alpha byte, which the QColor(QRgb) constructor would drop: 0x33FFFFFF
    // stays white at alpha 51 instead of turning opaque.
    for (int i = 0; i < 25; ++i)
        colors.*kFields[i] = QColor::fromRgba(argb(values[i]));
    return colors;
}

} // namespace

OrraColors OrraColors::dark()
{
    static const quint32 values[25] = {
        0xFF090B0E, 0xFF0C0F13, 0xFF11151A, 0xFF171C22, 0xFF14191F, 0xFF252C34, 0xFF1B2229,
        0xFFF2F5F7, 0xFF98A3AF, 0xFF687481, 0xFF6BE7C5, 0xFF16372F, 0xFFFFC66D, 0xFFFF7B72,
        0xFFF7FAFC, 0xFFC0CAD3, 0xFF8A98A5, 0x33FFFFFF, 0xFF090B0E, 0xFF1B2229, 0xFF090B0E,
        0xFFF7FAFC, 0xFFC0CAD3, 0x33FFFFFF, 0xFF090B0E,
    };
    return fromTable(values);
}

OrraColors OrraColors::light()
{
    static const quint32 values[25] = {
        0xFF111820, 0xFFF8FAFB, 0xFFFFFFFF, 0xFFEEF2F5, 0xFFFAFBFC, 0xFFD4DDE4, 0xFFE8EDF1,
        0xFF111820, 0xFF4E5D68, 0xFF7B8892, 0xFF087F68, 0xFFE1F5EF, 0xFFB26B08, 0xFFD34135,
        0xFFF7FAFC, 0xFFC0CAD3, 0xFF8A98A5, 0x33FFFFFF, 0xFFE5EBEF, 0xFFC7D3DB, 0xFFFFFFFF,
        0xFF111820, 0xFF4E5D68, 0xFFD4DDE4, 0xFFF8FAFB,
    };
    return fromTable(values);
}

OrraColors OrraColors::lerp(const OrraColors *other, double t) const
{
    if (!other)
        return *this;
    OrraColors result;
    for (auto field : kFields)
        result.*field = mix(this->*field, other->*field, t);
    return result;
}

QList<QColor> OrraColors::fields() const
{
    QList<QColor> list;
    for (auto field : kFields)
        list << this->*field;
    return list;
}

} // namespace tarn
