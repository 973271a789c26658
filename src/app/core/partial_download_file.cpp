/*
 * Writes a download into a newly created part file and renames it to the final name once commit()
 * has flushed and closed it. m_committed ties the two ends together: commit() sets it only after a
 * successful rename, and until then the destructor deletes the part file. Calls to write() must
 * come before commit(), which closes the file.
 */
#include "core/partial_download_file.h"

#include "core/download_names.h"
#include "core/errors.h"

#include <QDir>
#include <QFileInfo>

namespace tarn {

namespace {

constexpr int maxAttempts = 100;

QString display(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

PartialDownloadFile::PartialDownloadFile(QString finalPath) : m_finalPath(std::move(finalPath))
{
    const QFileInfo info(m_finalPath);
    const QString directory = info.absolutePath();
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        m_partPath = download::availablePath(directory, info.fileName() + QStringLiteral(".part"));
        m_file.setFileName(m_partPath);
        // NewOnly: another program may have made the same name since we looked.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return;
        // Another try helps only if the name is now taken; otherwise the failure has another
        // cause, such as a missing folder. exists() follows links and is false for a dangling one,
        // hence the symlink test.
        if (!QFileInfo::exists(m_partPath) && !QFileInfo(m_partPath).isSymLink())
            break;
    }
    m_committed = true; // nothing of ours to remove
    throw TarnException(
        QStringLiteral("无法创建文件：%1（%2）").arg(display(m_partPath), m_file.errorString()));
}

PartialDownloadFile::~PartialDownloadFile()
{
    if (m_committed)
        return;
    m_file.close();
    QFile::remove(m_partPath);
}

void PartialDownloadFile::write(const QByteArray &data)
{
    // QFile buffers, so a full disk may surface only at the flush in commit().
    if (m_file.write(data) != data.size())
        throw TarnException(
            QStringLiteral("写入文件失败：%1（%2）").arg(display(m_partPath), m_file.errorString()));
}

QString PartialDownloadFile::commit()
{
    if (!m_file.flush())
        throw TarnException(
            QStringLiteral("写入文件失败：%1（%2）").arg(display(m_partPath), m_file.errorString()));
    m_file.close();
    // close() returns nothing, so its failure shows only in error().
    if (m_file.error() != QFileDevice::NoError)
        throw TarnException(
            QStringLiteral("写入文件失败：%1（%2）").arg(display(m_partPath), m_file.errorString()));
    // Taken from the original name, so retries don't stack suffixes onto an earlier candidate.
    const QFileInfo info(m_finalPath);
    QString target = m_finalPath;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        // QFile::rename never replaces an existing file.
        if (QFile::rename(m_partPath, target)) {
            m_committed = true;
            m_finalPath = target;
            return target;
        }
        const QString next = download::availablePath(info.absolutePath(), info.fileName());
        if (next == target)
            break; // the name is free, so the rename failed for another reason
        target = next;
    }
    throw TarnException(QStringLiteral("无法保存文件：%1").arg(display(target)));
}

} // namespace tarn
