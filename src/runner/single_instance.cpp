/*
 * Uses ownership of a session bus name to decide which process is the player. A start calls
 * handOver, which first tries to claim the name; if another process holds it, the sources travel
 * there as a blocking D-Bus call. In the owner, the exported slots turn such calls into source
 * lists for deliver, which passes them to the callback set by listen or queues them until there is
 * one. Built without D-Bus, claim and handOver return false, so a start goes on to open its own
 * window.
 */
#include "single_instance.h"

#include "core/source_arguments.h"

#ifdef TARN_HAVE_DBUS
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#endif

namespace {

#ifdef TARN_HAVE_DBUS
// How long a start waits for the running player to take its files before it opens its own window.
constexpr int kHandOverTimeoutMs = 5000;

QVariantMap startupPlatformData()
{
    // Lets the running player's window take the focus that the desktop gave to this start.
    QVariantMap data;
    // Unset and empty variables are left out, so the map may be empty; it is still sent, because
    // both methods take it as an argument.
    for (const auto &[key, variable] : {std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"},
                                        std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"}}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            data.insert(QString::fromLatin1(key), value);
    }
    return data;
}
#endif

} // namespace

#ifdef TARN_HAVE_DBUS
SingleInstance::SingleInstance() : SingleInstance(QDBusConnection::sessionBus()) {}

SingleInstance::SingleInstance(QDBusConnection bus) : m_bus(std::move(bus)) {}
#else
SingleInstance::SingleInstance() = default;
#endif

SingleInstance::~SingleInstance()
{
#ifdef TARN_HAVE_DBUS
    // A failed claim has already withdrawn its object, so only a holder of the name has anything
    // to undo.
    if (m_claimed) {
        m_bus.unregisterObject(QString::fromLatin1(objectPath));
        if (QDBusConnectionInterface *names = m_bus.interface())
            names->unregisterService(QString::fromLatin1(serviceName));
    }
#endif
}

bool SingleInstance::claim()
{
#ifdef TARN_HAVE_DBUS
    if (m_claimed)
        return true;
    QDBusConnectionInterface *names = m_bus.isConnected() ? m_bus.interface() : nullptr;
    // The object exists before the name, so that no caller finds the name without it.
    if (!names ||
        !m_bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots))
        return false;
    // Without queueing, a name already taken is refused at once instead of being passed on when
    // its owner quits. Refusing replacement keeps a later start from taking the name over.
    m_claimed =
        names->registerService(QString::fromLatin1(serviceName), QDBusConnectionInterface::DontQueueService,
                               QDBusConnectionInterface::DontAllowReplacement) ==
        QDBusConnectionInterface::ServiceRegistered;
    // Frees the path again, since registerObject refuses an occupied one and a later claim() would
    // then fail even with the name free.
    if (!m_claimed)
        m_bus.unregisterObject(QString::fromLatin1(objectPath));
    return m_claimed;
#else
    return false;
#endif
}

bool SingleInstance::handOver(const QStringList &sources)
{
#ifdef TARN_HAVE_DBUS
    // Claiming comes first: success makes this process the player, with nobody to hand over to.
    if (claim() || !m_bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
        QStringLiteral("org.freedesktop.Application"),
        sources.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (!sources.isEmpty()) {
        QStringList uris;
        for (const QString &source : sources)
            uris << tarn::sourceUri(source);
        // The argument order must match the slot's signature: Open takes the URIs and then the
        // platform data, Activate the platform data alone.
        call << uris;
    }
    call << startupPlatformData();
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kHandOverTimeoutMs);
    // An error reply, including a timeout, counts as not handed over, so the files are still
    // played by this start.
    return reply.type() == QDBusMessage::ReplyMessage;
#else
    Q_UNUSED(sources);
    return false;
#endif
}

void SingleInstance::listen(std::function<void(const QStringList &)> open)
{
    m_open = std::move(open);
    // m_open is already set, or deliver would queue these again. The queue is emptied before the
    // loop so that a callback leading back into deliver cannot change the list being walked.
    const QList<QStringList> pending = std::exchange(m_pending, {});
    for (const QStringList &sources : pending)
        deliver(sources);
}

// Must run before whatever the callback refers to is destroyed; in main() it captures the player
// by reference. The bus name stays held, and later calls go to the queue.
void SingleInstance::stopListening()
{
    m_open = nullptr;
}

void SingleInstance::Activate(const QVariantMap &)
{
    deliver({});
}

void SingleInstance::Open(const QStringList &uris, const QVariantMap &)
{
    QStringList sources;
    // The message does not carry the sender's working folder, hence the empty one here.
    for (const QString &uri : uris)
        sources << tarn::sourceFromArgument(uri, QString());
    deliver(sources);
}

void SingleInstance::ActivateAction(const QString &, const QVariantList &, const QVariantMap &)
{
    // The desktop entry's only action starts a player of its own; here it just shows the window.
    deliver({});
}

// An empty list is a request too, meaning only that the player should come up, so it is queued
// like the others.
void SingleInstance::deliver(const QStringList &sources)
{
    if (m_open)
        m_open(sources);
    else
        m_pending << sources;
}
