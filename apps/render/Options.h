#pragma once

#include "hosting/MidiRender.h"
#include "render/Program.h"

#include <juce_core/juce_core.h>

#include <vector>

// kelvo-midi-render's arguments, parsed by its table (Program.h).
namespace kelvo::render
{
// What the command line asks for, checked: every combination it refuses
// is a RenderError with a one-line message.
struct Arguments
{
    Options options;
    std::vector<juce::File> inputs;
    juce::String outputText;    // as given: a trailing '/' asks for a folder
    juce::StringArray passOn;   // the options each conversion of a batch gets
    juce::File pngFolder;       // --png-dir: a piano roll per file of a batch
    int jobs = 0;               // 0: the number of cores
    bool toFolder = false;
    bool forEditing = false;   // --notes: one note per held pitch, no bend
    bool blockGiven = false;
    bool keepControllers = true;
    bool printNotes = false;
    bool quiet = false;
};

// Exits after printing --help or --version.
Arguments parseArguments (int argc, char* argv[]);
}
