#pragma once

#include "models/media_entry.h"

#include <QString>
#include <QStringList>

namespace tarn {

/// What a source handed to the player from outside names: a command-line argument, a dropped URL,
/// a file passed on by a second start or by the desktop's media controls.
///   - a file: URI becomes its local path ("file:///home/u/%E8%A7%86.mp4" -> "/home/u/视.mp4");
///   - an address with a scheme ("https://...") is kept as it is;
///   - a relative path is made absolute against `workingFolder`, so that it still names the same
///     file when another process (the running player) opens it;
///   - an empty or blank text stays as it is (the screen opens nothing for it).
QString sourceFromArgument(const QString &argument, const QString &workingFolder);

/// The entry a source opens as: `network` for an http(s) address, `local` for anything else, with
/// its title from mediaTitleFromSource.
MediaEntry mediaEntryForSource(const QString &source);

/// What the engine is asked to open for an entry: a network address as it is, a local file as
/// its file: URI.
QString engineOpenAddress(const MediaEntry &entry);

/// A source as a URI for other programs (MPRIS metadata, handing a file to the running player):
/// the file: URI of a local path, an address unchanged.
QString sourceUri(const QString &source);

} // namespace tarn
