// Prints the plug-in's saved state, with the given parameters set, in the
// form JUCE's standalone wrapper keeps it in its settings ("filterState"):
// lets a test start the app with chosen settings.
//   usage: kelvo-seed-state ID=VALUE...
#include "plugin/PluginProcessor.h"

#include <iostream>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    kelvo::KelvoMidiAudioProcessor processor;
    for (int i = 1; i < argc; ++i)
    {
        const auto setting = juce::String (argv[i]);
        auto* parameter = processor.getParameters().getParameter (setting.upToFirstOccurrenceOf ("=", false, false));
        if (parameter == nullptr)
        {
            std::cerr << "kelvo-seed-state: no parameter in '" << argv[i] << "'\n";
            return 2;
        }
        parameter->setValueNotifyingHost (
            parameter->convertTo0to1 (setting.fromFirstOccurrenceOf ("=", false, false).getFloatValue()));
    }
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    std::cout << state.toBase64Encoding() << "\n";
    return 0;
}
