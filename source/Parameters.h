#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter IDs: these strings are saved in projects and hashed into the
// VST3 parameter IDs hosts automate, so they never change.
namespace ParamID
{
    inline constexpr const char* enableModulation    = "enable_modulation";
    inline constexpr const char* snappyMode          = "snappy_mode";
    inline constexpr const char* pitchbendRange      = "pitchbend_range";
    inline constexpr const char* master              = "master";
    inline constexpr const char* octave              = "octave";
    inline constexpr const char* inputLevel          = "input_level";
    inline constexpr const char* modulationThreshold = "modulation_threshold";
    inline constexpr const char* modulationMin       = "modulation_min";
    inline constexpr const char* modulationMax       = "modulation_max";
    inline constexpr const char* port                = "port_combobox";
    inline constexpr const char* midiDevice          = "midiDevice";
    inline constexpr const char* midiChannel         = "midiChannel";
}

inline constexpr const char* parameterTreeType = "KelvoMidiParameters";
inline constexpr int numLevelPorts = 128;

// The twelve parameters, in the order hosts list them. midiDevice spans
// 1 ("none") to numMidiOutputDevices + 1.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (int numMidiOutputDevices);
