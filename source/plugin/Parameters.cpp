#include "plugin/Parameters.h"

namespace kelvo
{
namespace
{
    // With no MIDI output device on the system the device choice spans just
    // the value 1. JUCE's integer parameter normalises (v - min) / (max - min),
    // which is 0/0 there, so hosts would be shown NaN; this one maps such a
    // degenerate range to 0 and otherwise behaves exactly like its base.
    class DeviceChoiceParameter final : public juce::AudioParameterInt
    {
    public:
        DeviceChoiceParameter (const juce::ParameterID& id, const juce::String& parameterName, int min, int max,
                               int def)
            : juce::AudioParameterInt (id, parameterName, min, max, def),
              defaultPlainValue ((float) def),
              safeRange ((float) min, (float) std::max (max, min),
                         [] (float start, float end, float v)
                         { return juce::jlimit (start, end, v * (end - start) + start); },
                         [] (float start, float end, float v)
                         { return end > start ? juce::jlimit (0.0f, 1.0f, (v - start) / (end - start)) : 0.0f; },
                         [] (float start, float end, float v)
                         { return (float) juce::roundToInt (juce::jlimit (start, end, v)); })
        {
            safeRange.interval = 1.0f;
        }

        const juce::NormalisableRange<float>& getNormalisableRange() const override { return safeRange; }
        float getDefaultValue() const override { return safeRange.convertTo0to1 (defaultPlainValue); }

    private:
        float defaultPlainValue;
        juce::NormalisableRange<float> safeRange;
    };
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (int numMidiOutputDevices)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& info : parameterTable)
    {
        const juce::ParameterID id { info.id, 1 };

        if (std::strcmp (info.id, ParamID::midiDevice) == 0)
            layout.add (std::make_unique<DeviceChoiceParameter> (
                id, info.name, (int) info.min, (int) info.min + std::max (0, numMidiOutputDevices), (int) info.def));
        else if (info.isInteger)
            layout.add (std::make_unique<juce::AudioParameterInt> (id, info.name, (int) info.min, (int) info.max,
                                                                   (int) info.def));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, info.name, info.min, info.max, info.def));
    }

    return layout;
}
}
