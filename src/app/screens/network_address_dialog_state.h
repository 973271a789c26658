#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace tarn {

/// The state of the network address dialog: the address being edited and the validation message
/// shown under it. The dialog ends exactly once, with an address (submitted and valid) or without.
class NetworkAddressDialogState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the player screen")
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged FINAL)
    Q_PROPERTY(QString addressError READ addressError NOTIFY addressErrorChanged FINAL)

public:
    using ClipboardReader = std::function<QString()>;

    explicit NetworkAddressDialogState(ClipboardReader clipboard, QObject *parent = nullptr);

    QString address() const { return m_address; }
    /// The field's text changed (typing): any shown error goes away.
    void setAddress(const QString &text);
    QString addressError() const { return m_addressError; }
    bool isFinished() const { return m_finished; }

    /// Validates the field; closes with the trimmed address or shows the validation message.
    Q_INVOKABLE void submit();
    /// Replaces the field with the clipboard's trimmed text; blank clipboard text changes nothing.
    Q_INVOKABLE void pasteAddress();
    /// Closes without an address (cancel, close button, Escape, a click beside the dialog).
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void addressChanged();
    void addressErrorChanged();
    /// The whole field was replaced by pasted text; the view puts the cursor after its end.
    void addressReplaced();
    /// Emitted once; `address` is empty when the dialog was dismissed.
    void finished(const QString &address);

private:
    void finish(const QString &address);
    void setError(const QString &error);

    ClipboardReader m_clipboard;
    QString m_address;
    QString m_addressError;
    bool m_finished = false;
};

} // namespace tarn
