#include "screens/update_available_dialog_state.h"

#include "core/version_compare.h"

namespace tarn {

UpdateAvailableDialogState::UpdateAvailableDialogState(UpdateInfo info, QObject *parent)
    : QObject(parent), m_info(std::move(info))
{
}

QString UpdateAvailableDialogState::versionLine() const
{
    return QStringLiteral("v") + ownVersion() + QStringLiteral(" → v") + m_info.version;
}

void UpdateAvailableDialogState::finish(bool accepted)
{
    // The popup also reports its own closing after a button has already answered.
    if (m_finished)
        return;
    m_finished = true;
    m_accepted = accepted;
    Q_EMIT finished();
}

} // namespace tarn
