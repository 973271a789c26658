#include "theme/interface_font.h"

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QResource>
#include <QStringList>
#include <QtDebug>

namespace tarn {

namespace {

// The font is registered from the resource's bytes in the library itself. Registered by its path,
// Qt would read the file into memory once for the database and once more for FreeType, which
// cannot open resource paths: about 1 MiB of copies for the two weights.
int addFontFromResource(const QString &path)
{
    const QResource resource(path);
    if (!resource.isValid())
        return -1;
    const QByteArray bytes =
        resource.compressionAlgorithm() == QResource::NoCompression
            ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size())
            : resource.uncompressedData();
    return QFontDatabase::addApplicationFontFromData(bytes);
}

QString registerInterfaceFont()
{
    const QString system = QString::fromLatin1(kSystemInterfaceFamily);
    QString family;
    for (const char *style : {"Regular", "Bold"}) {
        const int id = addFontFromResource(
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
