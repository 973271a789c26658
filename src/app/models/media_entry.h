#pragma once

#include <QMetaType>
#include <QString>

namespace tarn {

enum class MediaKind { local, network };

/// One opened media source. Entries are compared by their exact `source` text where needed.
struct MediaEntry
{
    QString title;
    QString source; // local path or network address, as the builder received it
    MediaKind kind = MediaKind::local;

    bool isNetwork() const { return kind == MediaKind::network; }
};

} // namespace tarn

Q_DECLARE_METATYPE(tarn::MediaEntry)
