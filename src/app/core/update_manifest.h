#pragma once

#include "common/errors.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace tarn {

/// A published update that is newer than this program.
struct UpdateInfo
{
    QString version;
    QUrl downloadUrl; ///< resolved against the manifest address
    QString sha256;   ///< lower-case hexadecimal
    QString notes;    ///< "" when the manifest has none
};

/// The manifest or its reply is not what the update server is expected to send.
class UpdateFormatException : public TarnException
{
public:
    using TarnException::TarnException;
};

/// Reads a manifest body fetched from `manifestUrl`. Gives nullopt when the published version is not
/// newer than `currentVersion`; throws UpdateFormatException when the body is not a usable manifest.
std::optional<UpdateInfo> parseUpdateManifest(const QByteArray &body, const QUrl &manifestUrl,
                                              const QString &currentVersion);

} // namespace tarn
