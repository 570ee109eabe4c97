#pragma once

#include <array>
#include <cstring>

namespace kelvo
{
// Parameter IDs: these strings are saved in projects and hashed into the
// VST3 parameter IDs hosts automate, so they never change.
namespace ParamID
{
    inline constexpr const char* enableModulation = "enable_modulation";
    inline constexpr const char* snappyMode = "snappy_mode";
    inline constexpr const char* pitchbendRange = "pitchbend_range";
    inline constexpr const char* master = "master";
    inline constexpr const char* octave = "octave";
    inline constexpr const char* inputLevel = "input_level";
    inline constexpr const char* modulationThreshold = "modulation_threshold";
    inline constexpr const char* modulationMin = "modulation_min";
    inline constexpr const char* modulationMax = "modulation_max";
    inline constexpr const char* port = "port_combobox";
    inline constexpr const char* midiDevice = "midiDevice";
    inline constexpr const char* midiChannel = "midiChannel";
}

// The plug-in's parameters as plain data: the one place their IDs, names,
// ranges and defaults are written down. The processor builds its parameter
// tree from it; the command-line tools validate settings against it.
struct ParameterInfo
{
    const char* id;
    const char* name;
    float min;
    float max;   // for midiDevice the top is 1 + the number of devices, known only at run time
    float def;
    bool isInteger;
};

inline constexpr std::array<ParameterInfo, 12> parameterTable { {
    { ParamID::enableModulation, "Enable Modulation", 0.0f, 1.0f, 0.0f, false },
    { ParamID::snappyMode, "Snappy Mode", 0.0f, 1.0f, 0.0f, false },
    { ParamID::pitchbendRange, "Pitchbend Range", 0.0f, 1.0f, 1.0f, true },
    { ParamID::master, "Master", 0.0f, 1.0f, 1.0f, false },
    { ParamID::octave, "Octave", -4.0f, 4.0f, 0.0f, true },
    { ParamID::inputLevel, "Pre-Gain", 0.0f, 2.0f, 1.0f, false },
    { ParamID::modulationThreshold, "Modulation Threshold", 0.0f, 1.0f, 0.6f, false },
    { ParamID::modulationMin, "Modulation Minimum", 0.0f, 1.0f, 0.53f, false },
    { ParamID::modulationMax, "Modulation Maximum", 0.0f, 1.0f, 1.0f, false },
    { ParamID::port, "Port", 0.0f, 127.0f, 0.0f, true },
    { ParamID::midiDevice, "External MIDI Device", 1.0f, 1.0f, 1.0f, true },
    { ParamID::midiChannel, "MIDI Channel", 1.0f, 16.0f, 1.0f, true },
} };

// The entry for an ID, or nullptr.
inline const ParameterInfo* findParameterInfo (const char* id)
{
    for (const auto& info : parameterTable)
        if (std::strcmp (info.id, id) == 0)
            return &info;
    return nullptr;
}
}
