#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Small signal generators and checks shared by the tests.
namespace testsignals
{
    std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 0.5f, double phase = 0.0);

    // Fills every channel of the buffer with the same samples, starting at offset.
    void fill (juce::AudioBuffer<float>& buffer, const std::vector<float>& samples, int offset);

    bool allZero (const juce::AudioBuffer<float>& buffer);
    bool allFinite (const juce::AudioBuffer<float>& buffer);
}
