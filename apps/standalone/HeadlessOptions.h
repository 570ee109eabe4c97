#pragma once

#include "common/CommandLine.h"
#include "plugin/ParameterSettings.h"

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <vector>

// The app's command line: with --headless it runs with no window on JACK,
// connected as asked, until SIGINT or SIGTERM.
namespace kelvo::app
{
struct HeadlessOptions
{
    bool headless = false;
    bool help = false;
    std::vector<juce::String> inputs;   // JACK ports to feed the input from
    juce::String midiTo;                // a JACK MIDI input to feed
    std::vector<ParameterSetting> settings;
    juce::File state;   // a state file saved from the app
};

using UsageError = cli::UsageError;

// Throws UsageError or SettingError with a one-line message. Without
// --headless only --help is taken; anything else is left to the window
// app (it ignores what it does not know, as before).
HeadlessOptions parseCommandLine (const juce::StringArray& args, const juce::File& workingDirectory);

juce::String headlessUsage();
}
