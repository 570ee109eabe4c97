#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kelvo
{
// Where a follower's levels come from (the processor: its port of the level table).
class LevelSource
{
public:
    virtual bool takeLevel (float& level) = 0;

protected:
    ~LevelSource() = default;
};

// The follower role: the input is scaled by the newest level a master
// published, taken once per run of 128 samples, ramped linearly within a run;
// with no level (or one below 0.2) the gain fades to silence in 5 seconds.
class FollowerGain
{
public:
    // The fade's length follows the sample rate; a fade under way ends.
    void prepare (double sampleRate);

    // Scales channels[0 .. numChannels) in place and replaces any NaN or
    // infinity with silence.
    void process (float* const* channels, int numChannels, int numSamples, LevelSource& levels);

    // The gain the last sample ended on.
    float gain() const noexcept { return previousGain; }

    static constexpr int runLength = 128;

private:
    void rampGain (float* const* channels, int numChannels, int start, int length, float target);

    float previousGain = 0.0f;
    bool fading = false;   // the gain is on its way to silence
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> gainSmoother;
};
}
