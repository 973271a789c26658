/*
 * Holds the edited address and its validation message, and closes through finish(), which lets
 * only the first answer out. Typing clears the message, a failed submit() sets it and leaves the
 * dialog open.
 */
#include "screens/network_address_dialog_state.h"

#include "core/media_utils.h"

namespace tarn {

NetworkAddressDialogState::NetworkAddressDialogState(ClipboardReader clipboard, QObject *parent)
    : QObject(parent), m_clipboard(std::move(clipboard))
{
}

void NetworkAddressDialogState::setAddress(const QString &text)
{
    // Setting the same text again changes nothing, so a message shown for it stays.
    if (text == m_address)
        return;
    m_address = text;
    Q_EMIT addressChanged();
    setError(QString());
}

void NetworkAddressDialogState::submit()
{
    if (m_finished)
        return;
    if (const std::optional<QString> error = validateNetworkMediaAddress(m_address)) {
        setError(*error);
        return;
    }
    finish(m_address.trimmed());
}

void NetworkAddressDialogState::pasteAddress()
{
    if (m_finished || !m_clipboard)
        return;
    const QString text = m_clipboard().trimmed();
    if (text.isEmpty())
        return;
    // Both fields are written directly, not through setAddress(), which would signal the new
    // address while the old error was still readable.
    m_address = text;
    m_addressError.clear();
    // One update: the field, the cursor and the error change together.
    Q_EMIT addressChanged();
    Q_EMIT addressErrorChanged();
    Q_EMIT addressReplaced();
}

void NetworkAddressDialogState::dismiss()
{
    finish(QString());
}

void NetworkAddressDialogState::finish(const QString &address)
{
    if (m_finished)
        return;
    // Set before the signal, so a handler that closes the dialog in response cannot cause a second
    // finished().
    m_finished = true;
    Q_EMIT finished(address);
}

void NetworkAddressDialogState::setError(const QString &error)
{
    if (error == m_addressError)
        return;
    m_addressError = error;
    Q_EMIT addressErrorChanged();
}

} // namespace tarn
