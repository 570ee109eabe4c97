#pragma once

#include "dsp/LevelTable.h"
#include "plugin/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvo
{
inline constexpr const char* parameterTreeType = "KelvoMidiParameters";
inline constexpr int numLevelPorts = LevelTable::numPorts;

// The twelve parameters of parameterTable, in the order hosts list them.
// midiDevice spans 1 ("none") to numMidiOutputDevices + 1.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (int numMidiOutputDevices);
}
