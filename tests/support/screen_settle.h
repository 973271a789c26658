#pragma once
// Waits until every flow the screen's views could have started has ended.

#include "screens/player_screen_state.h"

#include <QCoroTask>
#include <QMetaProperty>
#include <memory>

namespace tarn::test {

inline void settle(tarn::PlayerScreenState *state)
{
    QCoro::waitFor(state->idle());
}

inline void settle(tarn::PlayerScreenState &state)
{
    settle(&state);
}

inline void settle(const std::unique_ptr<tarn::PlayerScreenState> &state)
{
    settle(state.get());
}

/// The screen's coordinator and each of its feature controllers.
inline QList<QObject *> screenParts(tarn::PlayerScreenState &state)
{
    QList<QObject *> parts{&state};
    const QMetaObject *meta = state.metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isConstant()) {
            if (auto *part = property.read(&state).value<QObject *>())
                parts << part;
        }
    }
    return parts;
}

} // namespace tarn::test
