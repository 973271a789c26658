/*
 * Splits URI text into its parts and converts between file URIs and local paths. The parser cuts
 * pieces off the text in a fixed order (scheme, fragment, query, authority, path), first mending
 * each piece by percent-encoding and then decoding the host and the path segments. The conversion
 * to a local path works on those decoded segments, so it depends on the path having been split
 * before it was decoded.
 */
#include "core/uri.h"

#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace tarn {
namespace {

bool isUnreserved(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isSubDelim(char16_t c)
{
    return QStringView(u"!$&'()*+,;=").contains(QChar(c));
}

bool isHex(QChar c)
{
    return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f');
}

// Percent-encodes everything outside `allowedExtra` + unreserved + sub-delims; a "%" that does not
// start a valid escape becomes "%25".
QString encodeComponent(const QString &text, QStringView allowedExtra)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'%') {
            // A valid escape is kept: only the "%" is copied here, and its two digits pass as
            // unreserved characters in the next rounds. "a%20b" stays as it is, while "50%"
            // becomes "50%25".
            if (i + 2 < text.size() && isHex(text.at(i + 1)) && isHex(text.at(i + 2))) {
                out += c;
            } else {
                out += QStringLiteral("%25");
            }
            continue;
        }
        if (c.unicode() < 0x80 &&
            (isUnreserved(c.unicode()) || isSubDelim(c.unicode()) || allowedExtra.contains(c))) {
            out += c;
            continue;
        }
        // Both halves of a surrogate pair must be converted together, because one half alone has
        // no UTF-8 form.
        const bool pair = c.isHighSurrogate() && i + 1 < text.size();
        const QByteArray bytes = text.mid(i, pair ? 2 : 1).toUtf8();
        if (pair)
            ++i;
        // The cast keeps bytes from 0x80 up from turning negative where char is signed; byte 0xE4
        // gives "%E4".
        for (const char b : bytes)
            out += QStringLiteral("%%1").arg(static_cast<unsigned char>(b), 2, 16, QChar(u'0')).toUpper();
    }
    return out;
}

QString decodeLenient(const QString &text)
{
    // Expects text from encodeComponent, where each "%" starts a valid escape. Bytes that are not
    // valid UTF-8 become replacement characters instead of an error.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

} // namespace

std::optional<QString> percentDecodeStrict(const QString &text)
{
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (c != '%') {
            bytes += c;
            continue;
        }
        if (i + 2 >= raw.size())
            return std::nullopt;
        bool ok = false;
        const int value = raw.mid(i + 1, 2).toInt(&ok, 16);
        // toInt alone would also accept a sign or a blank, as in "%+5", so both characters are
        // checked as well.
        if (!ok || !isHex(QChar(raw.at(i + 1))) || !isHex(QChar(raw.at(i + 2))))
            return std::nullopt;
        bytes += static_cast<char>(value);
        i += 2;
    }
    // Stateless makes a sequence cut off at the end an error instead of input to be continued. The
    // decoding takes place on conversion to QString, so hasError must be asked afterwards.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

std::optional<ParsedUri> parseUri(const QString &text)
{
    ParsedUri uri;
    QString rest = text;

    // Scheme: the text before the first ":" when no "/", "?" or "#" comes earlier.
    const qsizetype colon = rest.indexOf(u':');
    qsizetype firstDelimiter = rest.size();
    for (const QChar d : {QChar(u'/'), QChar(u'?'), QChar(u'#')}) {
        const qsizetype at = rest.indexOf(d);
        if (at >= 0)
            firstDelimiter = std::min(firstDelimiter, at);
    }
    // In "a/b:c" the slash comes first, so the colon belongs to the path and there is no scheme.
    // In ":x" the scheme would be empty, which the pattern rejects.
    if (colon >= 0 && colon < firstDelimiter) {
        static const QRegularExpression schemePattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*$"));
        const QString scheme = rest.left(colon);
        if (!schemePattern.match(scheme).hasMatch())
            return std::nullopt;
        uri.scheme = scheme.toLower();
        rest = rest.mid(colon + 1);
    }

    // The fragment goes before the query because a "?" after "#" belongs to the fragment:
    // "a?b#c?d" gives query "b" and fragment "c?d".
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        uri.hasFragment = true;
        uri.fragment = encodeComponent(rest.mid(hash + 1), u":@/?");
        rest = rest.left(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        uri.hasQuery = true;
        uri.query = encodeComponent(rest.mid(question + 1), u":@/?");
        rest = rest.left(question);
    }

    if (rest.startsWith(QStringLiteral("//"))) {
        uri.hasAuthority = true;
        const qsizetype slash = rest.indexOf(u'/', 2);
        QString authority = slash >= 0 ? rest.mid(2, slash - 2) : rest.mid(2);
        rest = slash >= 0 ? rest.mid(slash) : QString();
        // User information before the last "@" is dropped, and the port is only checked, not
        // stored.
        const qsizetype at = authority.lastIndexOf(u'@');
        QString hostPort = at >= 0 ? authority.mid(at + 1) : authority;
        QString host = hostPort;
        QString port;
        // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:80" gives host
        // "[::1]" and port "80".
        if (hostPort.startsWith(u'[')) {
            const qsizetype close = hostPort.indexOf(u']');
            if (close < 0)
                return std::nullopt;
            host = hostPort.mid(1, close - 1);
            const QString after = hostPort.mid(close + 1);
            if (!after.isEmpty()) {
                if (!after.startsWith(u':'))
                    return std::nullopt;
                port = after.mid(1);
            }
            QHostAddress address;
            if (!host.startsWith(u'v', Qt::CaseInsensitive) &&
                (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv6Protocol))
                return std::nullopt;
            host = QStringLiteral("[%1]").arg(host);
        } else {
            const qsizetype portColon = hostPort.lastIndexOf(u':');
            if (portColon >= 0) {
                host = hostPort.left(portColon);
                port = hostPort.mid(portColon + 1);
            }
            // Encoding first turns a stray "%" into "%25", so the decoder sees only valid escapes.
            host = decodeLenient(encodeComponent(host, u""));
        }
        for (const QChar c : port) {
            if (!c.isDigit() || c.unicode() > 0x7f)
                return std::nullopt;
        }
        uri.host = host.toLower();
    }

    uri.path = encodeComponent(rest, u":@/");
    if (!uri.path.isEmpty()) {
        // Splitting comes before decoding, so "/x/a%2Fb" gives the segments "x" and "a/b". The
        // empty piece before a leading slash is removed; one after a trailing slash stays and
        // preserves that slash when the segments are joined.
        QStringList raw = uri.path.split(u'/');
        if (uri.path.startsWith(u'/'))
            raw.removeFirst();
        for (const QString &segment : raw)
            uri.segments << decodeLenient(segment);
    }
    return uri;
}

std::optional<QString> ParsedUri::toLocalFilePath() const
{
    if (scheme != QStringLiteral("file") || hasQuery || hasFragment)
        return std::nullopt;
    if (!host.isEmpty() && host != QStringLiteral("localhost"))
        return std::nullopt;
    // A slash inside a segment can only come from "%2F"; joining would turn it into a separator
    // and name a different file.
    for (const QString &segment : segments) {
        if (segment.contains(u'/'))
            return std::nullopt;
    }
    QString path = QStringLiteral("/") + segments.join(u'/');
    static const QRegularExpression drive(QStringLiteral("^/[A-Za-z]:(/|$)"));
    if (drive.match(path).hasMatch()) {
        // A Windows drive path keeps its Windows form whatever system reads it.
        path = path.mid(1);
        path.replace(u'/', u'\\');
        // "C:" alone means the current folder on that drive, so the root is written out as "C:\".
        if (path.size() == 2)
            path += u'\\';
    }
    return path;
}

QString fileUriFromPath(const QString &path)
{
    QString normal = path;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    if (drive.match(normal).hasMatch()) {
        normal.replace(u'\\', u'/');
        return QUrl::fromLocalFile(QStringLiteral("/") + normal).toString(QUrl::FullyEncoded);
    }
    return QUrl::fromLocalFile(QDir::cleanPath(QDir::fromNativeSeparators(normal)))
        .toString(QUrl::FullyEncoded);
}

} // namespace tarn
