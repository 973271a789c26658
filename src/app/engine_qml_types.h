#pragma once

#include "engine/media_engine.h"

// QML_FOREIGN needs QQmlPrivate's declarations from qqml.h, not only the registration macros.
#include <QtQml/qqml.h>

namespace tarn {

/// Names the engine's type to QML (and its tooling): views receive an engine through properties
/// (the screen state's, the video item's) but never create one.
struct MediaEngineForeign
{
    Q_GADGET
    QML_FOREIGN(tarn::MediaEngine)
    QML_ANONYMOUS
};

} // namespace tarn
