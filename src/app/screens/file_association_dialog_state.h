#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tarn {

/// The file association dialog: a working copy of the associated extensions that the chips toggle.
/// It ends exactly once, with the selection ("应用关联") or without a result (cancel, close).
class FileAssociationDialogState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the player screen")
    /// The ten chips in list order: maps with "extension", "label" (".mp4") and "selected".
    Q_PROPERTY(QVariantList chips READ chips NOTIFY selectedChanged FINAL)
    /// The extensions of the chips, in list order; fixed, so the chips are not rebuilt on a toggle.
    Q_PROPERTY(QStringList extensions READ extensions CONSTANT FINAL)
    /// The selected extensions, in list order.
    Q_PROPERTY(QStringList selectedExtensions READ selectedExtensions NOTIFY selectedChanged FINAL)
    /// What registering does and does not change, in the terms of the system it runs on.
    Q_PROPERTY(QString explanation READ explanation CONSTANT FINAL)

public:
    explicit FileAssociationDialogState(QSet<QString> associated, QObject *parent = nullptr);

    QVariantList chips() const;
    QStringList extensions() const;
    QStringList selectedExtensions() const;
    QString explanation() const;
    const QSet<QString> &selected() const { return m_selected; }
    bool isFinished() const { return m_finished; }
    /// The selection applied, or nullopt when the dialog closed without a result.
    const std::optional<QSet<QString>> &result() const { return m_result; }

    /// Adds the extension to the selection or removes it; unknown extensions are ignored.
    /// Whether `extension` is among the chosen ones.
    Q_INVOKABLE bool isSelected(const QString &extension) const;
    Q_INVOKABLE void toggle(const QString &extension);
    Q_INVOKABLE void apply();
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void selectedChanged();
    /// Emitted once; result() tells the outcome.
    void finished();

private:
    void finish(std::optional<QSet<QString>> result);

    QSet<QString> m_selected;
    std::optional<QSet<QString>> m_result;
    bool m_finished = false;
};

} // namespace tarn
