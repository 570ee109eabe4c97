#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvo
{
// A horizontal slider that also carries a level: its value is the modulation
// threshold, and the editor feeds it the input level 100 times a second. Its
// look-and-feel draws the level as a bar split at the thumb.
class LevelMonitor : public juce::Slider
{
public:
    LevelMonitor() = default;

    // Stores a new level and repaints, unless it equals the stored one
    // (a NaN on either side counts as a change).
    void update (float newLevel);

    float meterLevel = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMonitor)
};
}
