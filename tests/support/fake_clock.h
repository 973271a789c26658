/*
 * Keeps simulated time and a table of timers, and runs their callbacks synchronously inside
 * advance(). The returned handles refer to table entries by id, so dropping a handle cancels its
 * timer. The clock must outlive its handles, as they hold a plain pointer to it.
 */
#pragma once
// A clock whose time moves only when the test advances it; due timers fire in time order.

#include "core/clock.h"

#include <map>
#include <memory>

namespace tarn::test {

class FakeClock : public Clock
{
public:
    std::chrono::milliseconds now() const override { return m_now; }

    std::unique_ptr<PendingTimer> singleShot(std::chrono::milliseconds delay,
                                             std::function<void()> callback) override
    {
        return add(delay, std::chrono::milliseconds(0), std::move(callback));
    }
    // The first call comes one full interval from now.
    std::unique_ptr<PendingTimer> periodic(std::chrono::milliseconds interval,
                                           std::function<void()> callback) override
    {
        return add(interval, interval, std::move(callback));
    }

    /// Moves time forward by `step`, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds step)
    {
        // With a 100 ms periodic timer, advancing by 250 ms fires it at 100 and 200, then leaves
        // the time at 250 and the next call due at 300.
        const auto end = m_now + step;
        for (;;) {
            // The search starts over after each callback, because a callback may add or cancel
            // timers; one it adds within the step still fires in this call. On equal due times the
            // lower id, the older timer, goes first.
            auto next = m_entries.end();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if (it->second->active && it->second->due <= end &&
                    (next == m_entries.end() || it->second->due < next->second->due))
                    next = it;
            }
            if (next == m_entries.end())
                break;
            // This shared copy keeps the entry alive if the callback cancels its own timer and
            // erases it from the table.
            auto entry = next->second;
            m_now = entry->due;
            // Updated before the callback runs, so inside it a single shot already reads as
            // inactive and a periodic timer as active.
            if (entry->interval.count() > 0)
                entry->due += entry->interval;
            else
                entry->active = false;
            auto callback = entry->callback;
            callback();
        }
        m_now = end;
    }

    /// Number of timers still waiting.
    int pending() const
    {
        // A fired single shot stays in the table until its handle goes, so the table size would
        // count too many.
        int count = 0;
        for (const auto &[id, entry] : m_entries)
            count += entry->active ? 1 : 0;
        return count;
    }

private:
    struct Entry
    {
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval;
        std::function<void()> callback;
        bool active = true;
    };
    class Handle : public PendingTimer
    {
    public:
        Handle(FakeClock *clock, int id) : m_clock(clock), m_id(id) {}
        ~Handle() override { cancel(); }
        void cancel() override
        {
            auto it = m_clock->m_entries.find(m_id);
            // A second cancel finds no entry and does nothing; ids are not reused, so it cannot
            // hit another timer.
            if (it != m_clock->m_entries.end()) {
                it->second->active = false;
                m_clock->m_entries.erase(it);
            }
        }
        bool isActive() const override
        {
            auto it = m_clock->m_entries.find(m_id);
            return it != m_clock->m_entries.end() && it->second->active;
        }

    private:
        FakeClock *m_clock;
        int m_id;
    };

    std::unique_ptr<PendingTimer> add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                      std::function<void()> callback)
    {
        const int id = ++m_nextId;
        m_entries[id] = std::make_shared<Entry>(Entry{m_now + delay, interval, std::move(callback)});
        return std::make_unique<Handle>(this, id);
    }

    std::chrono::milliseconds m_now{1'000'000};
    int m_nextId = 0;
    std::map<int, std::shared_ptr<Entry>> m_entries;
};

} // namespace tarn::test
