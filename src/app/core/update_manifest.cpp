#include "update_manifest.h"

#include "version_compare.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

namespace tarn {

namespace {

// The text form of a manifest value: strings as they are, numbers and booleans as written, and
// null or a blank text as missing.
std::optional<QString> valueText(const QJsonObject &manifest, const QString &key)
{
    const QJsonValue value = manifest.value(key);
    QString text;
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return std::nullopt;
    case QJsonValue::String:
        text = value.toString();
        break;
    case QJsonValue::Bool:
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        break;
    case QJsonValue::Double: {
        // Whole numbers keep their digits; others use the shortest form that reads back the same.
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            text = QString::number(number.toLongLong());
        else
            text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        break;
    }
    case QJsonValue::Array:
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Object:
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        break;
    }
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// QJsonDocument only takes an object or an array at the top; a lone string, number, boolean or null
// is valid JSON all the same and must count as a manifest of the wrong shape, not as malformed.
bool isJsonScalar(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + body + ']', &error);
    return error.error == QJsonParseError::NoError && wrapped.array().size() == 1;
}

} // namespace

std::optional<UpdateInfo> parseUpdateManifest(const QByteArray &body, const QUrl &manifestUrl,
                                              const QString &currentVersion)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        if (isJsonScalar(body))
            throw UpdateFormatException(QStringLiteral("更新清单格式无效"));
        throw UpdateFormatException(error.errorString());
    }
    if (!document.isObject())
        throw UpdateFormatException(QStringLiteral("更新清单格式无效"));
    const QJsonObject manifest = document.object();

    const std::optional<QString> version = valueText(manifest, QStringLiteral("version"));
    const std::optional<QString> downloadUrl = valueText(manifest, QStringLiteral("downloadUrl"));
    const std::optional<QString> sha256 = valueText(manifest, QStringLiteral("sha256"));
    if (!version || !downloadUrl || !sha256)
        throw UpdateFormatException(QStringLiteral("更新清单缺少 version/downloadUrl/sha256"));

    if (!isNewerVersion(*version, currentVersion))
        return std::nullopt;

    const QUrl reference(*downloadUrl);
    if (!reference.isValid())
        throw UpdateFormatException(reference.errorString());

    UpdateInfo info;
    info.version = *version;
    info.downloadUrl = manifestUrl.resolved(reference);
    info.sha256 = sha256->toLower();
    info.notes = valueText(manifest, QStringLiteral("notes")).value_or(QString());
    return info;
}

} // namespace tarn
