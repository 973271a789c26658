/*
 * Keeps a set of chosen extensions that starts from the associated ones, changes by toggling and
 * is handed out once as the dialog's result. The lists are built by walking associableExtensions()
 * and not the set, because a QSet has no stable order. Both ways of ending go through finish(),
 * which stores the result before it emits finished(), so a listener can read it at once.
 */
#include "screens/file_association_dialog_state.h"

#include "core/file_associations.h"

#include <QVariantMap>

namespace tarn {

FileAssociationDialogState::FileAssociationDialogState(QSet<QString> associated, QObject *parent)
    : QObject(parent)
{
    // Only the listed extensions can be shown or written back.
    for (const QString &extension : associableExtensions()) {
        if (associated.contains(extension))
            m_selected.insert(extension);
    }
}

QVariantList FileAssociationDialogState::chips() const
{
    QVariantList list;
    for (const QString &extension : associableExtensions()) {
        list << QVariantMap{{QStringLiteral("extension"), extension},
                            {QStringLiteral("label"), QStringLiteral(".") + extension},
                            {QStringLiteral("selected"), m_selected.contains(extension)}};
    }
    return list;
}

QStringList FileAssociationDialogState::extensions() const
{
    return associableExtensions();
}

QString FileAssociationDialogState::explanation() const
{
    return fileAssociationExplanation();
}

QStringList FileAssociationDialogState::selectedExtensions() const
{
    QStringList list;
    for (const QString &extension : associableExtensions()) {
        if (m_selected.contains(extension))
            list << extension;
    }
    return list;
}

bool FileAssociationDialogState::isSelected(const QString &extension) const
{
    return selectedExtensions().contains(extension);
}

void FileAssociationDialogState::toggle(const QString &extension)
{
    // The selection is frozen after the end, so a late click cannot make it differ from the
    // applied result.
    if (m_finished || !associableExtensions().contains(extension))
        return;
    // QSet::remove() tells whether the value was there: a selected "mp4" is taken out and the
    // insert is skipped, an unselected one is put in.
    if (!m_selected.remove(extension))
        m_selected.insert(extension);
    Q_EMIT selectedChanged();
}

void FileAssociationDialogState::apply()
{
    finish(m_selected);
}

void FileAssociationDialogState::dismiss()
{
    finish(std::nullopt);
}

void FileAssociationDialogState::finish(std::optional<QSet<QString>> result)
{
    // The popup also reports its own closing after a button has already answered.
    if (m_finished)
        return;
    // Set before the signal, so a slot that ends the dialog again returns at the check above.
    m_finished = true;
    m_result = std::move(result);
    Q_EMIT finished();
}

} // namespace tarn
