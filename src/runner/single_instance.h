#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>

#ifdef TARN_HAVE_DBUS
#include <QDBusConnection>
#endif

/// One player window per desktop session. The first player takes the name
/// io.github.tarnplayer.TarnPlayer on the session bus and serves org.freedesktop.Application there;
/// a later start hands its files to it (Open) or just brings it up (Activate), and ends.
/// Without a session bus every start is a player of its own.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static constexpr const char *serviceName = "io.github.tarnplayer.TarnPlayer";
    static constexpr const char *objectPath = "/io/github/tarnplayer/TarnPlayer";

    SingleInstance();
#ifdef TARN_HAVE_DBUS
    explicit SingleInstance(QDBusConnection bus);
#endif
    ~SingleInstance() override;

    /// Takes the name when it is free. Returns whether this process holds it now.
    bool claim();
    /// True when a player already running took `sources` (this start should end). False when this
    /// process holds the name now or no running player answered: it then shows its own window.
    bool handOver(const QStringList &sources);
    /// Sources handed over from now on (and any that came before) go to `open`.
    void listen(std::function<void(const QStringList &)> open);
    void stopListening();

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData);
    Q_SCRIPTABLE void ActivateAction(const QString &action, const QVariantList &parameter,
                                     const QVariantMap &platformData);

private:
    void deliver(const QStringList &sources);

#ifdef TARN_HAVE_DBUS
    QDBusConnection m_bus;
#endif
    bool m_claimed = false;
    std::function<void(const QStringList &)> m_open;
    QList<QStringList> m_pending;
};
