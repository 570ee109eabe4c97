#pragma once

#include "PluginProcessor.h"

// Sets a parameter to a plain (unnormalised) value, as a host would.
inline void setPlain (KelvoMidiAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameters().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float plainValue (KelvoMidiAudioProcessor& processor, const char* id)
{
    return processor.getParameters().getRawParameterValue (id)->load();
}

// Empties every port's queue so tests do not see each other's levels.
inline void drainLevelTable()
{
    const std::lock_guard<std::mutex> lock (KelvoMidiAudioProcessor::volume_data_guard);
    for (auto& queue : KelvoMidiAudioProcessor::volume_data)
        queue.clear();
}
