#pragma once

#include <QList>
#include <QString>

namespace tarn {

/// The program's own version, set by the build.
inline QString ownVersion()
{
    return QStringLiteral(TARN_VERSION);
}

/// Numeric pieces of a published version: one leading "v" is dropped, build metadata ("+...") and
/// pre-release suffixes ("-...") are ignored, and a piece that is not a decimal number counts as 0.
QList<qint64> versionParts(const QString &version);

/// Whether `published` is greater than `current`, comparing the pieces position by position with a
/// missing position counting as 0.
bool isNewerVersion(const QString &published, const QString &current = ownVersion());

} // namespace tarn
