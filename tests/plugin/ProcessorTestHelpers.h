#pragma once

#include "plugin/PluginProcessor.h"

#include <vector>

// Sets a parameter to a plain (unnormalised) value, as a host would.
inline void setPlain (kelvo::KelvoMidiAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameters().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float plainValue (kelvo::KelvoMidiAudioProcessor& processor, const char* id)
{
    return processor.getParameters().getRawParameterValue (id)->load();
}

// Empties every port's queue so tests do not see each other's levels.
inline void drainLevelTable()
{
    const std::lock_guard<std::mutex> lock (kelvo::KelvoMidiAudioProcessor::volume_data_guard);
    for (auto& queue : kelvo::KelvoMidiAudioProcessor::volume_data)
        queue.clear();
}

// Feeds a mono signal through the processor in whole blocks (every channel
// gets the same samples) and returns each block's MIDI messages.
inline std::vector<std::vector<juce::MidiMessage>> processSignal (kelvo::KelvoMidiAudioProcessor& processor,
                                                                  const std::vector<float>& signal, int blockSize = 512,
                                                                  int channels = 1)
{
    std::vector<std::vector<juce::MidiMessage>> blocks;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start + (size_t) blockSize <= signal.size(); start += (size_t) blockSize)
    {
        for (int channel = 0; channel < channels; ++channel)
            buffer.copyFrom (channel, 0, signal.data() + start, blockSize);
        processor.processBlock (buffer, midi);
        auto& messages = blocks.emplace_back();
        for (const auto metadata : midi)
            messages.push_back (metadata.getMessage());
    }
    return blocks;
}
