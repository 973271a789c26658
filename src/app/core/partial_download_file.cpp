#include "core/partial_download_file.h"

#include "common/errors.h"
#include "common/failure_texts.h"
#include "core/download_names.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace tarn {

namespace {

constexpr int maxAttempts = 100;
const QString kRecordPattern = QStringLiteral("partial-XXXXXX.record");
const QString kPartSuffix = QStringLiteral(".part");
// A record holds a path and a file identity; anything longer is not one of ours.
constexpr qint64 kMaxRecordBytes = 16 * 1024;

QString display(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// What tells this file from another one made later under the same name.
QByteArray fileIdentity(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return QByteArray::number(quint64(status.st_dev)) + ':' + QByteArray::number(quint64(status.st_ino));
#else
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return {};
    return QByteArray::number(info.birthTime().toMSecsSinceEpoch());
#endif
}

} // namespace

PartialDownloadFile::PartialDownloadFile(QString finalPath, QString recordFolder)
    : m_finalPath(std::move(finalPath))
{
    const QFileInfo info(m_finalPath);
    const QString directory = info.absolutePath();
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        m_partPath = download::availablePath(directory, info.fileName() + kPartSuffix);
        m_file.setFileName(m_partPath);
        // NewOnly: another program may have made the same name since we looked. Unbuffered: a
        // write that the disk refuses fails at once, with the system's reason.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            writeRecord(recordFolder);
            return;
        }
        if (!QFileInfo::exists(m_partPath) && !QFileInfo(m_partPath).isSymLink())
            break;
    }
    m_committed = true; // nothing of ours to remove
    throw TarnException(QStringLiteral("无法创建文件（%1）：%2")
                            .arg(display(m_partPath), localizedFailureText(m_file.errorString())));
}

PartialDownloadFile::~PartialDownloadFile()
{
    if (!m_committed) {
        m_file.close();
        QFile::remove(m_partPath);
    }
    removeRecord();
}

void PartialDownloadFile::writeRecord(const QString &recordFolder)
{
    if (recordFolder.isEmpty())
        return;
    // Best effort: without a record the download still works, it is only not cleaned after a crash.
    QTemporaryFile record(QDir(recordFolder).filePath(kRecordPattern));
    record.setAutoRemove(false);
    if (!record.open())
        return;
    const QByteArray text =
        QFileInfo(m_partPath).absoluteFilePath().toUtf8() + '\n' + fileIdentity(m_partPath);
    if (record.write(text) == text.size() && record.flush()) {
        m_recordPath = record.fileName();
    } else {
        record.close();
        record.remove();
    }
}

void PartialDownloadFile::removeRecord()
{
    if (!m_recordPath.isEmpty())
        QFile::remove(m_recordPath);
    m_recordPath.clear();
}

void PartialDownloadFile::throwWriteError() const
{
    throw TarnException(QStringLiteral("写入文件失败（%1）：%2")
                            .arg(display(m_partPath), localizedFailureText(m_file.errorString())));
}

void PartialDownloadFile::write(const QByteArray &data)
{
    if (m_file.write(data) != data.size())
        throwWriteError();
}

QString PartialDownloadFile::commit()
{
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        throwWriteError();
    const QFileInfo info(m_finalPath);
    QString target = m_finalPath;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        // QFile::rename never replaces an existing file.
        if (QFile::rename(m_partPath, target)) {
            m_committed = true;
            m_finalPath = target;
            removeRecord();
            return target;
        }
        const QString next = download::availablePath(info.absolutePath(), info.fileName());
        if (next == target)
            break; // the name is free, so the rename failed for another reason
        target = next;
    }
    throw TarnException(QStringLiteral("无法保存文件：%1").arg(display(target)));
}

int removeRecordedPartialFiles(const QString &folder)
{
    int removed = 0;
    const QFileInfoList records =
        QDir(folder).entryInfoList({QStringLiteral("partial-*.record")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &recordInfo : records) {
        QFile record(recordInfo.absoluteFilePath());
        if (recordInfo.isSymLink() || !record.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = record.read(kMaxRecordBytes).split('\n');
        record.close();
        if (lines.size() == 2) {
            const QString part = QString::fromUtf8(lines.at(0));
            const QByteArray identity = lines.at(1);
            // Only a partial download, and only the file we made: the name may have been freed
            // and taken again since.
            if (part.endsWith(kPartSuffix) && QFileInfo(part).isAbsolute() && !identity.isEmpty() &&
                fileIdentity(part) == identity && QFile::remove(part))
                ++removed;
        }
        QFile::remove(recordInfo.absoluteFilePath());
    }
    return removed;
}

} // namespace tarn
