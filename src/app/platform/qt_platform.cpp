#include "platform/qt_platform.h"

#include "core/instance_folders.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>

namespace tarn {

QtPlatform::QtPlatform(QObject *parent) : Platform(parent) {}

QCoro::Task<std::optional<QString>> QtPlatform::pickFile(QString title, QString filterLabel,
                                                         QStringList extensions)
{
    // The filter's pattern is the extensions as *.ext separated by blanks (Qt's form of ";").
    QStringList patterns;
    for (const QString &ext : extensions)
        patterns << QStringLiteral("*.") + ext;
    const QString label = filterLabel.section(u'(', 0, 0).trimmed();
    const QString filter = QStringLiteral("%1 (%2)").arg(label, patterns.join(u' '));
    const QString path = QFileDialog::getOpenFileName(nullptr, title, QString(), filter, nullptr,
                                                      QFileDialog::DontResolveSymlinks);
    giveKeysBack();
    if (path.isEmpty())
        co_return std::nullopt;
    co_return QDir::toNativeSeparators(path);
}

QCoro::Task<std::optional<QString>> QtPlatform::pickFolder(QString title)
{
    const QString path = QFileDialog::getExistingDirectory(nullptr, title);
    giveKeysBack();
    if (path.isEmpty())
        co_return std::nullopt;
    co_return QDir::toNativeSeparators(path);
}

// The dialogs are windows of their own. Where nothing hands the keyboard back when one closes (no
// window manager, or one that focuses another application), the player's keys would go nowhere.
void QtPlatform::giveKeysBack()
{
    if (m_window)
        m_window->focus();
}

QString QtPlatform::clipboardText() const
{
    return QGuiApplication::clipboard()->text();
}

QString QtPlatform::executablePath() const
{
    return QCoreApplication::applicationFilePath();
}

QString QtPlatform::executableDir() const
{
    return QCoreApplication::applicationDirPath();
}

qint64 QtPlatform::processId() const
{
    return QCoreApplication::applicationPid();
}

std::optional<QString> QtPlatform::environmentVariable(const QString &name) const
{
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

QString QtPlatform::tempDir() const
{
    // This player's private working folder, not the shared system folder.
    return processWorkFolder();
}

void QtPlatform::keepDisplayAwake(bool awake)
{
    m_displaySleep.setInhibited(awake);
}

} // namespace tarn
