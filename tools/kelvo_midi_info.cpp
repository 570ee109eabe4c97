// Prints what a host sees of the installed, built or a given Kelvo MIDI
// bundle (VST3 or LV2): identity, buses and parameters.
//   usage: kelvo-midi-info [BUNDLE]

#include "PluginHost.h"

#include <iostream>

namespace
{
// Printed for --help, and after an argument error.
constexpr const char* usage = "usage: kelvo-midi-info [BUNDLE]\n"
                              "  BUNDLE  a Kelvo MIDI.vst3 or .lv2 bundle (default: the installed VST3, else this build's)\n";
}

// Exits with 0 on success or --help, 2 for bad arguments, and 1 when no bundle is found, nothing
// is described, or the plug-in fails to load.
int main (int argc, char* argv[])
{
    kelvo::hosting::silenceAlsaMessages();
    const juce::String argument = argc > 1 ? juce::String::fromUTF8 (argv[1]) : juce::String();
    if (argument == "--help" || argument == "-h")
    {
        std::cout << usage;
        return 0;
    }
    // More than one argument, or any other option starting with '-', is rejected before the JUCE
    // runtime starts.
    if (argc > 2 || argument.startsWith ("-"))
    {
        std::cerr << "kelvo-midi-info: " << (argc > 2 ? "one bundle at most" : "unknown option " + argument) << "\n"
                  << usage;
        return 2;
    }

    // Declared before the plug-in, so the runtime outlives it until main returns.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    // A relative bundle path is resolved from the working directory.
    const auto bundle = argument.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (argument)
                                              : kelvo::hosting::defaultBundle();

    // An empty File means defaultBundle() found nothing to use.
    if (bundle == juce::File())
    {
        std::cerr << "kelvo-midi-info: " << kelvo::hosting::noDefaultBundleMessage() << "\n";
        return 1;
    }

    const auto descriptions = kelvo::hosting::describeBundle (bundle);
    if (descriptions.isEmpty())
    {
        std::cerr << "kelvo-midi-info: no Kelvo MIDI plug-in found at " << bundle.getFullPathName() << "\n";
        return 1;
    }

    // Only the first description of the bundle is printed.
    const auto& d = *descriptions[0];
    std::cout << "Bundle:    " << bundle.getFullPathName() << "\n"
              << "Name:      " << d.name << "\n"
              << "Vendor:    " << d.manufacturerName << "\n"
              << "Version:   " << d.version << "\n"
              << "Category:  " << d.category << "\n"
              << "Unique ID: " << juce::String::toHexString (d.uniqueId) << "\n";

    juce::String error;
    // Buses and parameters are read from a loaded instance. On failure, error carries the reason.
    auto plugin = kelvo::hosting::loadPlugin (bundle, 44100.0, 512, 2, error);
    if (plugin == nullptr)
    {
        std::cerr << "kelvo-midi-info: could not load the plug-in: " << error << "\n";
        return 1;
    }

    // Input buses are listed first, then output buses.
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
        // Names are cut to 64 characters and padded to 22 so the columns line up. The default is
        // shown as the text of the default value.
        std::cout << "  " << parameter->getName (64).paddedRight (' ', 22)
                  << " default " << parameter->getText (parameter->getDefaultValue(), 32).paddedRight (' ', 6)
                  << " now " << parameter->getCurrentValueAsText() << "\n";
    }

    plugin->releaseResources();
    return 0;
}
