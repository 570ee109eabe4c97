// Prints what a host sees of the installed, built or a given Kelvo MIDI
// bundle (VST3 or LV2): identity, buses and parameters. Its options are in
// Program.cpp (kelvo-midi-info --help).

#include "hosting/PluginHost.h"
#include "info/Program.h"

#include <iostream>

// Returns 2 for an argument error, 1 when no bundle is found or the plug-in cannot be described or
// loaded, and 0 after printing.
int main (int argc, char* argv[])
{
    kelvo::hosting::silenceAlsaMessages();
    juce::String argument;
    try
    {
        const auto arguments = kelvo::cli::parse (kelvo::info::infoProgram(), argc, argv);
        for (const auto& parsed : arguments)
        {
            // --help wins wherever it appears, even beside a surplus operand, because it is
            // checked before the argument count.
            if (parsed.id == kelvo::info::helpOption)
            {
                kelvo::cli::printHelp (kelvo::info::infoProgram(), std::cout);
                return 0;
            }
        }
        // The table's only option returns above, so every argument left is an operand.
        if (arguments.size() > 1)
            throw kelvo::cli::UsageError ("one bundle at most");
        if (! arguments.empty())
            argument = juce::String::fromUTF8 (arguments.front().given.c_str());
    }
    catch (const kelvo::cli::UsageError& e)
    {
        std::cerr << "kelvo-midi-info: " << e.what() << "\n";
        kelvo::cli::printHelp (kelvo::info::infoProgram(), std::cerr);
        return 2;
    }

    // The juce runtime starts only after the arguments are handled, so help and usage errors
    // return without starting it.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto bundle = argument.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (argument)
                                              : kelvo::hosting::defaultBundle();

    // An empty File from defaultBundle means no bundle was found.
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

    // Only the first description is printed.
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
        // Names are cut to 64 characters and padded to 22 for a column. The default's text comes
        // from getText on getDefaultValue and is padded to 6.
        std::cout << "  " << parameter->getName (64).paddedRight (' ', 22) << " default "
                  << parameter->getText (parameter->getDefaultValue(), 32).paddedRight (' ', 6) << " now "
                  << parameter->getCurrentValueAsText() << "\n";
    }

    // plugin was declared after juceRuntime, so it is destroyed first, while the runtime is still
    // up.
    plugin->releaseResources();
    return 0;
}
