/*
 * Stores a changed telemetry sample before signalling it, so handlers calling telemetry() see it.
 */
#include "engine/media_engine.h"

namespace tarn {

void MediaEngine::publishTelemetry(const TelemetrySample &sample)
{
    if (sample == m_telemetry)
        return;
    m_telemetry = sample;
    Q_EMIT telemetryChanged(m_telemetry);
}

} // namespace tarn
