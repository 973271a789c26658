#pragma once
// Opening sources: a local file, a network address, the recent list, sources handed over from
// outside the screen, and subtitle files for what plays.

#include "models/media_entry.h"
#include "screens/network_address_dialog_state.h"
#include "screens/task_group.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>

namespace tarn {

class Playback;
class ScreenContext;

class SourcesController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    /// Maps with "title", "source", "network", "host", "hls", "selected", newest first.
    Q_PROPERTY(QVariantList recent READ recentForView NOTIFY recentChanged FINAL)
    /// Set while the network address dialog is open.
    Q_PROPERTY(
        tarn::NetworkAddressDialogState *networkDialog READ networkDialog NOTIFY networkDialogChanged FINAL)

public:
    static constexpr int kRecentLimit = 8;
    /// Opens an entry (remembering it in the recent list when asked): the screen's open, with its
    /// rules across features.
    using Opener = std::function<QCoro::Task<void>(MediaEntry entry, bool remember)>;

    SourcesController(ScreenContext &context, Playback &playback, Opener open, QObject *parent = nullptr);

    const QList<MediaEntry> &recentEntries() const { return m_recent; }
    QVariantList recentForView() const;
    NetworkAddressDialogState *networkDialog() const { return m_networkDialog; }

    Q_INVOKABLE void openRecent(int index);
    Q_INVOKABLE void pickLocalMedia();
    /// Shows the network address dialog and opens the address it returns.
    Q_INVOKABLE void showNetworkDialog();
    /// Asks for a subtitle file and adds it to what plays; nothing while nothing is open.
    Q_INVOKABLE void addSubtitleFile();
    /// Sources handed over from outside the screen (the command line, a second start of the
    /// player, a drop, the desktop's media controls): the first is opened, the later ones go into
    /// the recent list behind it, in the order given. Blank ones are skipped.
    Q_INVOKABLE void openSources(const QStringList &sources);
    /// What was dropped on the window: its URLs, or else the first line of its text.
    Q_INVOKABLE void openDropped(const QList<QUrl> &urls, const QString &text);

    /// Puts `sources` into the recent list so that the first given ends up newest.
    void rememberSources(const QStringList &sources);
    void remember(const MediaEntry &entry);
    /// Completes once every flow started here has ended.
    QCoro::Task<void> idle() { return m_tasks.idle(); }

Q_SIGNALS:
    void recentChanged();
    void networkDialogChanged();

private:
    QCoro::Task<void> pickLocalMediaFlow();
    QCoro::Task<void> networkDialogFlow();
    QCoro::Task<void> addSubtitleFlow();
    QCoro::Task<void> openFirstOf(QStringList sources);

    ScreenContext &m_context;
    Playback &m_playback;
    Opener m_open;
    QList<MediaEntry> m_recent;
    QString m_lastVideoFolder; // where the video dialog starts: the folder of the last video it gave
    QPointer<NetworkAddressDialogState> m_networkDialog;
    TaskGroup m_tasks{this};
};

} // namespace tarn
