#include "dsp/FollowerGain.h"

#include <algorithm>
#include <cmath>

namespace kelvo
{
namespace
{
    constexpr double fadeSeconds = 5.0;
    constexpr float gainThreshold = 0.2f;
}

void FollowerGain::prepare (double sampleRate)
{
    // 5 seconds of samples (bounded for absurd rates).
    const double rampRate = std::isfinite (sampleRate) ? juce::jlimit (0.0, 1.0e7, sampleRate) : 0.0;
    gainSmoother.reset (static_cast<int> (std::floor (fadeSeconds * rampRate)));
    fading = false;
}

void FollowerGain::process (float* const* channels, int numChannels, int numSamples, LevelSource& levels)
{
    bool tookThisBlock = false;

    for (int start = 0; start < numSamples; start += runLength)
    {
        const int length = std::min (runLength, numSamples - start);

        float taken = 0.0f;
        const bool tookOne = levels.takeLevel (taken);
        tookThisBlock = tookThisBlock || tookOne;

        // A follower follows dynamics and never boosts: a master's level grows
        // with its pre-gain and its stereo sum, so it is limited to 0..1 here.
        const float level = std::isfinite (taken) ? juce::jlimit (0.0f, 1.0f, taken) : 0.0f;

        if (tookOne && level >= gainThreshold)
        {
            // A level to follow: ramp to it within the run, ending any fade.
            fading = false;
            rampGain (channels, numChannels, start, length, level);
            continue;
        }

        // The rest of a block that had its level keeps it: a master publishes
        // once per chunk, which may span several of the follower's runs.
        if (! tookOne && tookThisBlock && ! fading)
        {
            rampGain (channels, numChannels, start, length, previousGain);
            continue;
        }

        // A level below the threshold, or none at all: fade from where the
        // gain is to silence over the ramp length, without restarting.
        if (! fading)
        {
            fading = true;
            gainSmoother.setCurrentAndTargetValue (previousGain);
            gainSmoother.setTargetValue (0.0);
        }

        for (int k = 0; k < length; ++k)
        {
            const auto gainNow = static_cast<float> (gainSmoother.getNextValue());
            for (int channel = 0; channel < numChannels; ++channel)
                channels[channel][start + k] *= gainNow;
        }
        previousGain = static_cast<float> (gainSmoother.getCurrentValue());
    }

    // The input passes through; never hand the host a NaN or infinity.
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (channels[channel][i]))
                channels[channel][i] = 0.0f;
}

// Scales one run linearly from previousGain to target, which it then holds.
void FollowerGain::rampGain (float* const* channels, int numChannels, int start, int length, float target)
{
    if (target == previousGain)
    {
        // A held gain: the same product as the ramp below, in vector registers.
        for (int channel = 0; channel < numChannels; ++channel)
            juce::FloatVectorOperations::multiply (channels[channel] + start, target, length);
        return;
    }

    const float increment = (target - previousGain) / static_cast<float> (length);
    for (int channel = 0; channel < numChannels; ++channel)
    {
        float* samples = channels[channel] + start;
        float gainNow = previousGain;
        for (int k = 0; k < length; ++k)
        {
            samples[k] *= gainNow;
            gainNow += increment;
        }
    }
    previousGain = target;
}
}
