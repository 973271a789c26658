#include "theme/interface_font.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>
#include <QtDebug>

namespace tarn {

namespace {

QString registerInterfaceFont()
{
    const QString system = QString::fromLatin1(kSystemInterfaceFamily);
    QString family;
    for (const char *style : {"Regular", "Bold"}) {
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral(":/tarn-player/fonts/TarnInterfaceSans-%1.otf").arg(QLatin1String(style)));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (id < 0 || families.isEmpty() || (!family.isEmpty() && families.first() != family)) {
            qWarning("tarn-player: the interface font could not be registered; texts use %s",
                     kSystemInterfaceFamily);
            return system;
        }
        family = families.first();
    }
    // Qt's per-character fallback tries a family's substitutes first: file names, titles and any
    // other character outside the player's own texts come from the full family, glyph for glyph.
    QFont::insertSubstitution(family, system);
    return family;
}

} // namespace

QString interfaceFontFamily()
{
    static const QString family = registerInterfaceFont();
    return family;
}

} // namespace tarn
