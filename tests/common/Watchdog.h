#pragma once

#include "MessageLoop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace kelvo::testing
{
// Runs `work` on a thread of its own while this (the message) thread keeps
// the message loop going, as a host does: the work may need it (JUCE's
// hosting locks the message thread to restore state). A call that never
// returns cannot be stopped from inside the process, so past the limit
// (generous: it turns a hang into a failure, it times nothing) the test
// program says what hung and exits failed.
inline void finishesOrFail (const char* what, const std::function<void()>& work, int limitSeconds = 120)
{
    std::atomic<bool> done { false };
    std::thread worker (
        [&]
        {
            work();
            done = true;
        });
    if (! dispatchUntil ([&] { return done.load(); }, limitSeconds * 1000))
    {
        std::fprintf (stderr, "%s: still running after %d s; it hangs\n", what, limitSeconds);
        std::fflush (stderr);
        std::_Exit (EXIT_FAILURE);
    }
    worker.join();
}
}
