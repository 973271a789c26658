#pragma once

#include "core/update_manifest.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tarn {

/// The offer of a found update. The dialog ends exactly once: accepted ("下载并安装") or not
/// ("稍后", the close button, Escape, a click beside it).
class UpdateAvailableDialogState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the player screen")
    Q_PROPERTY(QString version READ version CONSTANT FINAL)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT FINAL)
    Q_PROPERTY(QString notes READ notes CONSTANT FINAL)
    Q_PROPERTY(bool hasNotes READ hasNotes CONSTANT FINAL)

public:
    explicit UpdateAvailableDialogState(UpdateInfo info, QObject *parent = nullptr);

    QString version() const { return m_info.version; }
    /// "v1.1.0 → v<published version>".
    QString versionLine() const;
    QString notes() const { return m_info.notes; }
    bool hasNotes() const { return !m_info.notes.trimmed().isEmpty(); }
    bool isFinished() const { return m_finished; }
    bool accepted() const { return m_accepted; }

    Q_INVOKABLE void accept() { finish(true); }
    Q_INVOKABLE void decline() { finish(false); }

Q_SIGNALS:
    /// Emitted once; accepted() tells the answer.
    void finished();

private:
    void finish(bool accepted);

    UpdateInfo m_info;
    bool m_finished = false;
    bool m_accepted = false;
};

} // namespace tarn
