#pragma once

#include <boost/circular_buffer.hpp>

#include <array>

namespace kelvo
{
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

    LevelQueue()
        : entries (capacity)
    {}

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

// A queue per port: masters publish to their port, followers take from theirs.
// Not locked here; whoever shares a table across threads guards it.
class LevelTable
{
public:
    static constexpr int numPorts = 128;

    void push (int port, float value) { queues[static_cast<std::size_t> (port)].push (value); }
    bool takeNewest (int port, float& value) { return queues[static_cast<std::size_t> (port)].takeNewest (value); }

    LevelQueue& operator[] (std::size_t port) noexcept { return queues[port]; }
    auto begin() noexcept { return queues.begin(); }
    auto end() noexcept { return queues.end(); }

private:
    std::array<LevelQueue, numPorts> queues;
};
}
