#pragma once
// The screen state's engine factory for tests on real libmpv.

#include "engine/mpv_engine.h"
#include "screens/player_screen_state.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace tarn::test {

/// Engines without sound output, plus `extraOptions` (libmpv options, set before start); their
/// cache folders go below `tempFolder` (empty: the system temporary folder).
inline PlayerScreenState::EngineFactory mpvEngineFactory(QList<std::pair<QString, QString>> extraOptions = {},
                                                         QString tempFolder = {})
{
    return [extraOptions = std::move(extraOptions),
            tempFolder = std::move(tempFolder)]() -> std::unique_ptr<MediaEngine> {
        MpvEngine::Options options;
        options.tempFolder = tempFolder;
        options.extraOptions = {{QStringLiteral("ao"), QStringLiteral("null")}};
        options.extraOptions.append(extraOptions);
        return std::make_unique<MpvEngine>(options);
    };
}

/// A property of the state's engine (a real one), read without blocking.
inline std::optional<QString> mpvProperty(PlayerScreenState &state, const char *name)
{
    auto *engine = qobject_cast<MpvEngine *>(state.engine());
    if (!engine)
        return std::nullopt;
    return QCoro::waitFor(engine->readProperty(QString::fromLatin1(name)));
}

} // namespace tarn::test
