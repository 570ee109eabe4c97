#pragma once

#include <boost/circular_buffer.hpp>

#include <array>
#include <mutex>

// One port's queue of published levels, oldest first. Its storage is sized
// once, so publishing never allocates; when the queue is full the oldest
// level is dropped, so a follower that starts late never replays stale levels
// from long ago.
class LevelQueue
{
public:
    // About a third of a second of levels at the usual publishing rate
    // (one level per chunk, roughly 86 to 94 chunks a second).
    static constexpr std::size_t capacity = 32;

    LevelQueue() : entries (capacity) {}

    void push (float value) { entries.push_back (value); }

    bool takeNewest (float& value)
    {
        if (entries.empty())
            return false;

        value = entries.back();
        entries.pop_back();
        return true;
    }

    std::size_t size() const noexcept { return entries.size(); }
    void clear() noexcept { entries.clear(); }

private:
    boost::circular_buffer<float> entries;
};

using LevelTable = std::array<LevelQueue, 128>;
