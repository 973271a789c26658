#pragma once
// The file a direct download writes: a ".part" file beside the final name that becomes the final
// file only when the download is complete, and is removed otherwise. While it exists, a record in
// the player's working folder names it, so that a player that died (kill -9, a crash) leaves
// nothing behind: the next player removes the partial files recorded in a dead player's folder.

#include <QFile>
#include <QString>
#include <memory>

namespace tarn {

class PartialDownloadFile
{
public:
    /// Creates a new ".part" file for `finalPath` (never opening an existing file), and a record
    /// of it in `recordFolder` unless that is empty. Throws TarnException with the reason when
    /// the file cannot be created.
    explicit PartialDownloadFile(QString finalPath, QString recordFolder = {});
    /// Removes the ".part" file unless it was committed.
    ~PartialDownloadFile();
    PartialDownloadFile(const PartialDownloadFile &) = delete;
    PartialDownloadFile &operator=(const PartialDownloadFile &) = delete;

    /// Appends `data`; throws TarnException with the cause when the disk refuses it.
    void write(const QByteArray &data);
    /// Closes the file and gives it the final name, or the next free "name (n).ext" if that was
    /// taken meanwhile; never replaces a file. Gives the path it got.
    QString commit();

    const QString &partPath() const { return m_partPath; }
    const QString &finalPath() const { return m_finalPath; }
    /// The record naming the partial file; empty without a record folder.
    const QString &recordPath() const { return m_recordPath; }

private:
    void writeRecord(const QString &recordFolder);
    void removeRecord();
    [[noreturn]] void throwWriteError() const;

    QString m_finalPath;
    QString m_partPath;
    QString m_recordPath;
    QFile m_file;
    bool m_committed = false;
};

/// Removes the partial files recorded in `folder` (the working folder of a player that no longer
/// runs) and their records. A recorded file is removed only while it is still the very file the
/// record names. Gives how many partial files were removed.
int removeRecordedPartialFiles(const QString &folder);

} // namespace tarn
