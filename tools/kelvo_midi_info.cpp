// Prints what a VST3 host sees of the built (or a given) Kelvo MIDI bundle:
// identity, buses and parameters.
//   usage: kelvo-midi-info [BUNDLE]

#include "PluginHost.h"

#include <iostream>

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto bundle = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]))
                                 : kelvo::hosting::defaultBundle();

    const auto descriptions = kelvo::hosting::describeBundle (bundle);
    if (descriptions.isEmpty())
    {
        std::cerr << "kelvo-midi-info: no VST3 plug-in found at " << bundle.getFullPathName() << "\n";
        return 1;
    }

    const auto& d = *descriptions[0];
    std::cout << "Bundle:    " << bundle.getFullPathName() << "\n"
              << "Name:      " << d.name << "\n"
              << "Vendor:    " << d.manufacturerName << "\n"
              << "Version:   " << d.version << "\n"
              << "Category:  " << d.category << "\n"
              << "Unique ID: " << juce::String::toHexString (d.uniqueId) << "\n";

    juce::String error;
    auto plugin = kelvo::hosting::loadPlugin (bundle, 44100.0, 512, 2, error);
    if (plugin == nullptr)
    {
        std::cerr << "kelvo-midi-info: could not load the plug-in: " << error << "\n";
        return 1;
    }

    for (const bool isInput : { true, false })
        for (int i = 0; i < plugin->getBusCount (isInput); ++i)
        {
            const auto* bus = plugin->getBus (isInput, i);
            std::cout << (isInput ? "Input bus:  " : "Output bus: ") << bus->getName() << " ("
                      << bus->getCurrentLayout().getDescription() << ")\n";
        }

    std::cout << "MIDI:      " << (plugin->acceptsMidi() ? "takes MIDI in, " : "no MIDI in, ")
              << (plugin->producesMidi() ? "sends MIDI out" : "no MIDI out") << "\n"
              << "Parameters (" << plugin->getParameters().size() << "):\n";

    for (auto* parameter : plugin->getParameters())
    {
        std::cout << "  " << parameter->getName (64).paddedRight (' ', 22)
                  << " default " << parameter->getText (parameter->getDefaultValue(), 32).paddedRight (' ', 6)
                  << " now " << parameter->getCurrentValueAsText() << "\n";
    }

    plugin->releaseResources();
    return 0;
}
