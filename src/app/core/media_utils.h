#pragma once

#include <QString>
#include <chrono>
#include <optional>

namespace tarn {

/// nullopt when `text` is an acceptable http(s) address, else the message to show.
std::optional<QString> validateNetworkMediaAddress(const QString &text);
/// A display title for a path or address; never empty.
QString mediaTitleFromSource(const QString &text);
/// Whether the address names an HLS playlist (path ends in .m3u8, any case).
bool isHlsSource(const QString &text);
/// The host of a network address, or "网络媒体".
QString sourceHost(const QString &text);
/// 04:05 below an hour, 1:02:03 from an hour on; fractions of a second are dropped.
QString formatDuration(std::chrono::microseconds duration);
/// Whether the text is an http or https address (how the command line tells network from local).
bool isHttpAddress(const QString &text);

} // namespace tarn
