#pragma once
// The rows a worker still has to compute in one region of a picture, shared with idle workers:
// the owner claims one row at a time from the top, a helper may take the lower part of what is
// left. Both sides only ever move the two ends towards each other, so no row is computed twice
// and none is left out.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace tarn::upscaler {

class RowRange
{
public:
    RowRange(int first, int end) : m_state(pack(first, end)) {}

    /// The next row for the owner, or nothing once the range is used up.
    std::optional<int> claim()
    {
        std::uint64_t state = m_state.load(std::memory_order_relaxed);
        for (;;) {
            const auto [next, end] = unpack(state);
            if (next >= end)
                return std::nullopt;
            if (m_state.compare_exchange_weak(state, pack(next + 1, end), std::memory_order_acq_rel))
                return next;
        }
    }

    /// Takes the lower half of the rows left when at least `minimum` are: gives [first, end).
    std::optional<std::pair<int, int>> splitOff(int minimum)
    {
        std::uint64_t state = m_state.load(std::memory_order_relaxed);
        for (;;) {
            const auto [next, end] = unpack(state);
            if (end - next < minimum)
                return std::nullopt;
            const int middle = next + (end - next) / 2;
            if (m_state.compare_exchange_weak(state, pack(next, middle), std::memory_order_acq_rel))
                return std::pair{middle, end};
        }
    }

    int remaining() const
    {
        const auto [next, end] = unpack(m_state.load(std::memory_order_relaxed));
        return end > next ? end - next : 0;
    }

private:
    static std::uint64_t pack(int next, int end)
    {
        return (std::uint64_t(std::uint32_t(next)) << 32) | std::uint32_t(end);
    }
    static std::pair<int, int> unpack(std::uint64_t state)
    {
        return {int(std::int32_t(std::uint32_t(state >> 32))), int(std::int32_t(std::uint32_t(state)))};
    }

    std::atomic<std::uint64_t> m_state;
};

} // namespace tarn::upscaler
