#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace tarn {

/// Keeps the display awake while inhibited. On Linux it asks the desktop's screen saver over the
/// session bus (org.freedesktop.ScreenSaver Inhibit/UnInhibit); on Windows it sets the thread's
/// execution state. Without a screen-saver service nothing happens.
class DisplaySleepInhibitor : public QObject
{
    Q_OBJECT
public:
    explicit DisplaySleepInhibitor(QObject *parent = nullptr);
    ~DisplaySleepInhibitor() override;

    /// Idempotent: repeated calls with the same value do nothing.
    void setInhibited(bool inhibited);
    bool isInhibited() const { return m_wanted; }

private:
    void apply();

    bool m_wanted = false;
#ifndef Q_OS_WIN
    void release();
    bool m_requestInFlight = false; // an Inhibit call whose cookie has not come back yet
    std::optional<uint> m_cookie;   // the screen saver's handle of our inhibition
#endif
};

} // namespace tarn
