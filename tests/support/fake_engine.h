#pragma once
// A MediaEngine that records what it is asked and emits only what the test scripts.

#include "core/errors.h"
#include "engine/media_engine.h"

#include <QMap>
#include <QStringList>

namespace tarn::test {

class FakeEngine : public MediaEngine
{
public:
    QStringList calls;                 // "open <address>", "playOrPause", "seek <ms>", ...
    QMap<QString, QString> properties; // set/get store
    QStringList failingProperties;     // setProperty gives false for these
    bool alive = true;
    bool failOpen = false;

    void open(const QString &address) override
    {
        calls << QStringLiteral("open ") + address;
        if (failOpen)
            throw TarnException(QStringLiteral("cannot open"));
    }
    void playOrPause() override { calls << QStringLiteral("playOrPause"); }
    void seek(std::chrono::milliseconds position) override
    {
        calls << QStringLiteral("seek %1").arg(position.count());
    }
    void setVolume(double volume) override { calls << QStringLiteral("volume %1").arg(volume); }
    void setRate(double rate) override { calls << QStringLiteral("rate %1").arg(rate); }
    void addSubtitle(const QString &uri, const QString &title) override
    {
        calls << QStringLiteral("sub %1 %2").arg(uri, title);
    }
    bool setProperty(const QString &name, const QString &value) override
    {
        calls << QStringLiteral("set %1=%2").arg(name, value);
        if (failingProperties.contains(name))
            return false;
        properties[name] = value;
        return true;
    }
    std::optional<QString> getProperty(const QString &name) override
    {
        if (!alive)
            return std::nullopt;
        return properties.value(name);
    }
    bool isAlive() const override { return alive; }
    void dispose() override
    {
        calls << QStringLiteral("dispose");
        alive = false;
    }
};

} // namespace tarn::test
