#pragma once
// Waits until every flow the screen's views could have started has ended.

#include "screens/player_screen_state.h"

#include <QCoroTask>
#include <QCoroTimer>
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

inline tarn::PlayerScreenState &screenOf(tarn::PlayerScreenState &state)
{
    return state;
}
inline tarn::PlayerScreenState &screenOf(tarn::PlayerScreenState *state)
{
    return *state;
}
inline tarn::PlayerScreenState &screenOf(const std::unique_ptr<tarn::PlayerScreenState> &state)
{
    return *state;
}

inline QCoro::Task<void> untilEnded(std::shared_ptr<const bool> ended)
{
    while (ended && !*ended)
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
}

/// Runs a view entry point and gives the flow it started (if it started one) as a task that ends
/// with that flow.
template <class Operation> QCoro::Task<void> flowOf(Operation operation)
{
    const std::shared_ptr<const bool> before = tarn::TaskGroup::lastStarted();
    operation();
    const std::shared_ptr<const bool> started = tarn::TaskGroup::lastStarted();
    return untilEnded(started != before ? started : nullptr);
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
