#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// Runs the message loop until the condition holds. The limit is generous on
// purpose: on a loaded machine a timer or an async update may come late, and
// that should slow the test down, not fail it.
inline bool dispatchUntil (const std::function<bool()>& done, int limitMilliseconds = 20000)
{
    const auto limit = juce::Time::getMillisecondCounter() + (juce::uint32) limitMilliseconds;
    while (! done() && juce::Time::getMillisecondCounter() < limit)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}
