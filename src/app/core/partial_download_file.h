#pragma once
// The file a direct download writes: a ".part" file beside the final name that becomes the final
// file only when the download is complete, and is removed otherwise.

#include <QFile>
#include <QString>
#include <memory>

namespace tarn {

class PartialDownloadFile
{
public:
    /// Creates a new ".part" file for `finalPath` (never opening an existing file). Throws
    /// TarnException with the reason when it cannot be created.
    explicit PartialDownloadFile(QString finalPath);
    /// Removes the ".part" file unless it was committed.
    ~PartialDownloadFile();
    PartialDownloadFile(const PartialDownloadFile &) = delete;
    PartialDownloadFile &operator=(const PartialDownloadFile &) = delete;

    /// Appends `data`; throws TarnException when the disk refuses it.
    void write(const QByteArray &data);
    /// Closes the file and gives it the final name, or the next free "name (n).ext" if that was
    /// taken meanwhile; never replaces a file. Gives the path it got.
    QString commit();

    const QString &partPath() const { return m_partPath; }
    const QString &finalPath() const { return m_finalPath; }

private:
    QString m_finalPath;
    QString m_partPath;
    QFile m_file;
    bool m_committed = false;
};

} // namespace tarn
