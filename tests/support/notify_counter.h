#pragma once
// Counts the notify signals of every property of some objects, per object and property, so a test
// can say which parts of the screen a change reached.

#include <QMetaProperty>
#include <QSignalSpy>
#include <QStringList>
#include <memory>
#include <vector>

namespace tarn::test {

class NotifyCounter
{
public:
    /// `objects` are named by their objectName() or, without one, their class name.
    explicit NotifyCounter(const QList<QObject *> &objects)
    {
        for (QObject *object : objects) {
            const QMetaObject *meta = object->metaObject();
            QList<QByteArray> seen;
            for (int i = 0; i < meta->propertyCount(); ++i) {
                const QMetaProperty property = meta->property(i);
                if (!property.hasNotifySignal())
                    continue;
                const QByteArray signature = property.notifySignal().methodSignature();
                if (seen.contains(signature))
                    continue;
                seen << signature;
                const QString owner = object->objectName().isEmpty() ? QString::fromLatin1(meta->className())
                                                                     : object->objectName();
                Entry entry;
                entry.name = owner + QStringLiteral("::") + QString::fromLatin1(signature);
                entry.spy = std::make_unique<QSignalSpy>(object, QByteArray("2") + signature);
                m_spies.push_back(std::move(entry));
            }
        }
    }

    /// "owner::signal()" for every notify signal that fired, with its count:
    /// "PlaybackController::positionChanged() x12".
    QStringList fired() const
    {
        QStringList names;
        for (const auto &entry : m_spies) {
            if (entry.spy->count() > 0)
                names << QStringLiteral("%1 x%2").arg(entry.name).arg(entry.spy->count());
        }
        return names;
    }

    void clear()
    {
        for (auto &entry : m_spies)
            entry.spy->clear();
    }

private:
    struct Entry
    {
        QString name;
        std::unique_ptr<QSignalSpy> spy;
    };
    std::vector<Entry> m_spies;
};

} // namespace tarn::test
