/*
 * Inline helpers for host buffers. fill copies one sample vector, wrapping, into every channel;
 * allZero and allFinite scan each channel and stop at the first sample that breaks their rule.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

// Filling and checking host buffers.
namespace bufferchecks
{
// Fills every channel of the buffer with the same samples, starting at offset (wrapping).
inline void fill (juce::AudioBuffer<float>& buffer, const std::vector<float>& samples, int offset)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, samples[(size_t) ((offset + i) % (int) samples.size())]);
}

inline bool allZero (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (channel, i) != 0.0f)
                return false;
    // A buffer with no channels or no samples passes both checks, since no sample breaks the rule.
    return true;
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                return false;
    return true;
}
}
