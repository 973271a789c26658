#pragma once

#include "common/errors.h"
#include "update_manifest.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace tarn {

/// This installation cannot be updated in place; the message is shown to the user unchanged.
class UpdateUnsupportedException : public TarnException
{
public:
    using TarnException::TarnException;
};

/// The update server answered with a status other than 200.
class UpdateHttpException : public TarnException
{
public:
    UpdateHttpException(QString message, int statusCode)
        : TarnException(std::move(message)), m_statusCode(statusCode)
    {
    }
    int statusCode() const { return m_statusCode; }

private:
    int m_statusCode;
};

/// The connection to the update server failed; the message is the network layer's own.
class UpdateNetworkException : public TarnException
{
public:
    using TarnException::TarnException;
};

/// Finds, downloads, verifies and hands over updates of the player. Keeps no state between calls;
/// each call reads what it needs before its first wait, so a call in flight never touches the service
/// again and the service may be destroyed meanwhile.
class UpdateService : public QObject
{
    Q_OBJECT
public:
    using EnvironmentLookup = std::function<std::optional<QString>(const QString &name)>;
    using ProgressCallback = std::function<void(std::optional<double> fraction, const QString &status)>;

    /// Bounds on what the update server may send and on the disk the package goes to.
    struct Limits
    {
        /// A manifest is a few hundred bytes.
        qint64 manifestBytes = 64 * 1024;
        /// The player with its libraries and tools packs into well under this.
        qint64 packageBytes = qint64(512) << 20;
        /// Kept free on the temporary folder's disk.
        qint64 diskMargin = qint64(256) << 20;
        /// A transfer that gets fewer than minBytesPerWindow in a window fails.
        std::chrono::milliseconds progressWindow{30000};
        qint64 minBytesPerWindow = 64 * 1024;
    };

    /// `manifestUrl` is the update manifest's address (defaultManifestUrl() in the product);
    /// `executableDir` is the installation folder that holds the player and the updater.
    UpdateService(QUrl manifestUrl, QNetworkAccessManager *network, QString tempDir, QString executableDir,
                  qint64 processId, EnvironmentLookup environment, QObject *parent = nullptr);

    /// The address configured with the build.
    static QUrl defaultManifestUrl();

    /// TLS settings for every request, for example a private CA in tests. The system's settings and
    /// certificate checks apply otherwise.
    void setSslConfiguration(const QSslConfiguration &configuration);
    /// Bounds for the calls that start afterwards (tests make them small).
    void setLimits(const Limits &limits) { m_limits = limits; }

    /// The published update, or nullopt when it is not newer than this program.
    QCoro::Task<std::optional<UpdateInfo>> checkForUpdate();
    /// Downloads the package into the temporary folder, verifies its SHA-256 digest and gives its path.
    /// A failed or unverified download leaves no file behind.
    QCoro::Task<QString> downloadUpdate(UpdateInfo info, ProgressCallback onProgress);
    /// Starts a copy of the updater for `packageFile` and returns once it has been started; the caller
    /// then ends the player. With `sha256` the updater verifies the package again before installing.
    QCoro::Task<> installUpdate(QString packageFile, QString sha256 = {});

    /// Path of the package file for `version` inside `tempDir`.
    static QString packageFilePath(const QString &tempDir, const QString &version);
    /// Sizes as the download status shows them ("512 B", "1.5 KB", "3.2 MB").
    static QString formatBytes(qint64 bytes);
    /// File names of the updater and the player in the installation folder on this system.
    static QString updaterFileName();
    static QString playerFileName();

    static constexpr const char *launcherVariable = "TARN_PLAYER_LAUNCHER_PATH";

private:
    QUrl m_manifestUrl;
    QPointer<QNetworkAccessManager> m_network;
    QString m_tempDir;
    QString m_executableDir;
    qint64 m_processId;
    EnvironmentLookup m_environment;
    std::optional<QSslConfiguration> m_sslConfiguration;
    Limits m_limits;
};

} // namespace tarn
