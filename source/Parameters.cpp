/*
 * Builds the plug-in's parameter layout from float and integer parameters with version-1 IDs, plus
 * an integer choice of external MIDI device whose range grows with the number of output devices.
 * DeviceChoiceParameter swaps the base class's normalisable range for one that cannot divide by
 * zero. The caller supplies the device count when the layout is made.
 */
#include "Parameters.h"

namespace
{
    // With no MIDI output device on the system the device choice spans just
    // the value 1. JUCE's integer parameter normalises (v - min) / (max - min),
    // which is 0/0 there, so hosts would be shown NaN; this one maps such a
    // degenerate range to 0 and otherwise behaves exactly like its base.
    class DeviceChoiceParameter final : public juce::AudioParameterInt
    {
    public:
        // The range end is std::max (max, min), so it is never reversed. For example, with min 1
        // and max 3, the value 2 normalises to 0.5 and 0.5 maps back to 2; with min and max both
        // 1, every value normalises to 0.
        DeviceChoiceParameter (const juce::ParameterID& id, const juce::String& name, int min, int max, int def)
            : juce::AudioParameterInt (id, name, min, max, def),
              defaultPlainValue ((float) def),
              safeRange ((float) min, (float) std::max (max, min),
                         [] (float start, float end, float v) { return juce::jlimit (start, end, v * (end - start) + start); },
                         [] (float start, float end, float v) { return end > start ? juce::jlimit (0.0f, 1.0f, (v - start) / (end - start)) : 0.0f; },
                         [] (float start, float end, float v) { return (float) juce::roundToInt (juce::jlimit (start, end, v)); })
        {
            // A step of 1 keeps the snapped values whole numbers, like the base integer parameter.
            safeRange.interval = 1.0f;
        }

        const juce::NormalisableRange<float>& getNormalisableRange() const override { return safeRange; }
        // The default goes through safeRange, so in the one-value case it is 0, not NaN.
        float getDefaultValue() const override { return safeRange.convertTo0to1 (defaultPlainValue); }

    private:
        // The plain default is kept because the base class's own default would be normalised by
        // its degenerate range.
        float defaultPlainValue;
        juce::NormalisableRange<float> safeRange;
    };

    std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name,
                                                          float min, float max, float def)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, min, max, def);
    }

    std::unique_ptr<juce::AudioParameterInt> makeInt (const char* id, const char* name,
                                                      int min, int max, int def)
    {
        return std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, name, min, max, def);
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (int numMidiOutputDevices)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Parameters are added in this order. The device choice spans 1 to the device count plus 1:
    // two devices give 1 to 3, and a zero or negative count gives just 1.
    layout.add (makeFloat (ParamID::enableModulation,    "Enable Modulation",    0.0f, 1.0f, 0.0f),
                makeFloat (ParamID::snappyMode,          "Snappy Mode",          0.0f, 1.0f, 0.0f),
                makeInt   (ParamID::pitchbendRange,      "Pitchbend Range",      0, 1, 1),
                makeFloat (ParamID::master,              "Master",               0.0f, 1.0f, 1.0f),
                makeInt   (ParamID::octave,              "Octave",               -4, 4, 0),
                makeFloat (ParamID::inputLevel,          "Pre-Gain",             0.0f, 2.0f, 1.0f),
                makeFloat (ParamID::modulationThreshold, "Modulation Threshold", 0.0f, 1.0f, 0.6f),
                makeFloat (ParamID::modulationMin,       "Modulation Minimum",   0.0f, 1.0f, 0.53f),
                makeFloat (ParamID::modulationMax,       "Modulation Maximum",   0.0f, 1.0f, 1.0f),
                makeInt   (ParamID::port,                "Port",                 0, numLevelPorts - 1, 0),
                std::make_unique<DeviceChoiceParameter> (juce::ParameterID { ParamID::midiDevice, 1 }, "External MIDI Device",
                                                         1, std::max (0, numMidiOutputDevices) + 1, 1),
                makeInt   (ParamID::midiChannel,         "MIDI Channel",         1, 16, 1));
    return layout;
}
