#pragma once
// Waits until every flow the screen's views could have started has ended.

#include "screens/player_screen_state.h"

#include <QCoroTask>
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

} // namespace tarn::test
