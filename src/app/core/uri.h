#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tarn {

/// A URI split after RFC 3986. The parser is lenient: characters a URI may not hold (a blank, "\")
/// are percent-encoded rather than rejected, so a Windows path parses with a one-letter scheme.
struct ParsedUri
{
    QString scheme; // lower-cased, empty when there is none
    bool hasAuthority = false;
    QString host;         // lower-cased
    QString path;         // percent-encoded
    QStringList segments; // path segments, each percent-decoded once
    QString query;
    QString fragment;
    bool hasQuery = false;
    bool hasFragment = false;

    /// The local path of a file: URI, or nullopt when it has none (a query, a fragment, a host
    /// other than localhost, or an encoded slash).
    std::optional<QString> toLocalFilePath() const;
};

/// nullopt only for text that no encoding can mend (a bad scheme, a malformed port, a bad
/// bracketed host).
std::optional<ParsedUri> parseUri(const QString &text);

/// Decodes %XX escapes as UTF-8; nullopt on a malformed escape or invalid UTF-8. "+" stays "+".
std::optional<QString> percentDecodeStrict(const QString &text);

/// The file: URI of a local path (file:///C:/Videos/a%20b.mkv, file:///home/u/a%20b.mkv).
QString fileUriFromPath(const QString &path);

} // namespace tarn
