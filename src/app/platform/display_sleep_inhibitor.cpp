/*
 * Stores the wanted state and leaves acting on it to apply().
 */
#include "platform/display_sleep_inhibitor.h"

namespace tarn {

DisplaySleepInhibitor::DisplaySleepInhibitor(QObject *parent) : QObject(parent) {}

void DisplaySleepInhibitor::setInhibited(bool inhibited)
{
    if (inhibited == m_wanted)
        return;
    // Must precede apply(), which reads it.
    m_wanted = inhibited;
    apply();
}

} // namespace tarn
