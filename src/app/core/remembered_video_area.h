#pragma once
// Where the window showed the video when the player last ended, kept in the user's cache folder so
// that the next start can tell libmpv before its first frame (the layout is the same at each start
// unless the window comes out at another size).

#include <QRectF>
#include <QString>
#include <optional>

namespace tarn {

/// The file in the user's cache folder; empty where there is none.
QString rememberedVideoAreaFile();
/// The area kept in `path`, as fractions of the window: null when the file is missing, larger than
/// a line should be, or does not hold four fractions that make an area inside the window.
std::optional<QRectF> readRememberedVideoArea(const QString &path);
/// Keeps `area` in `path` (replaced whole, or left as it was when that fails).
void rememberVideoArea(const QString &path, const QRectF &area);

} // namespace tarn
