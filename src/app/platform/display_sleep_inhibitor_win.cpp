#include "platform/display_sleep_inhibitor.h"

#include <windows.h>

namespace tarn {

DisplaySleepInhibitor::~DisplaySleepInhibitor()
{
    if (m_wanted)
        SetThreadExecutionState(ES_CONTINUOUS);
}

// The UI thread lives as long as the window, so its execution state is the right place.
void DisplaySleepInhibitor::apply()
{
    SetThreadExecutionState(m_wanted ? ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED
                                     : ES_CONTINUOUS);
}

} // namespace tarn
