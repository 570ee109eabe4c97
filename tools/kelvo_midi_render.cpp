// Turns a recording into a MIDI file with the very module a DAW loads.
//   kelvo-midi-render INPUT -o OUTPUT.mid [--block N] [--set ID=VALUE ...]
//                     [--plugin BUNDLE] [--print-notes] [--quiet]
//   kelvo-midi-render --version | --help

#include "MidiRender.h"
#include "PluginHost.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <iostream>

namespace
{
void printUsage (std::ostream& out)
{
    out << "usage: kelvo-midi-render INPUT -o OUTPUT.mid [--block N] [--set ID=VALUE ...]\n"
           "                         [--plugin BUNDLE] [--print-notes] [--quiet]\n"
           "  INPUT           a mono or stereo WAV or AIFF file\n"
           "  -o OUTPUT.mid   the Standard MIDI File to write\n"
           "  --block N       host block size in samples (default 512)\n"
           "  --set ID=VALUE  set a parameter, e.g. --set octave=-1 --set pitchbend_range=0\n"
           "  --plugin BUNDLE the Kelvo MIDI.vst3 to load (default: the one this build made)\n"
           "  --print-notes   list every note found\n"
           "  --quiet         print nothing but errors\n"
           "  --version       print the tool's and the plug-in's versions\n";
}

// The tool's version and the version of the plug-in it would load.
void printVersion (const juce::File& plugin)
{
    std::cout << "kelvo-midi-render " << KELVO_TOOL_VERSION << "\n";
    const auto descriptions = kelvo::hosting::describeBundle (plugin);
    if (descriptions.isEmpty())
        std::cout << "plug-in: none found at " << plugin.getFullPathName() << "\n";
    else
        std::cout << "plug-in: " << descriptions[0]->name << " " << descriptions[0]->version << " ("
                  << descriptions[0]->manufacturerName << ") at " << plugin.getFullPathName() << "\n";
}

// ALSA's library prints its own complaints (a machine without a sequencer
// gives "open /dev/snd/seq failed"); the tool says what matters itself.
void silenceAlsa (const char*, int, const char*, int, const char*, ...) {}

struct Arguments
{
    kelvo::render::Options options;
    bool printNotes = false;
    bool quiet = false;
};

Arguments parse (int argc, char* argv[])
{
    Arguments args;
    args.options.plugin = kelvo::hosting::builtBundle();
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    bool haveInput = false, haveOutput = false, wantVersion = false;

    for (int i = 1; i < argc; ++i)
    {
        // Arguments are UTF-8 (paths such as café.wav), not Latin-1.
        const auto arg = juce::String::fromUTF8 (argv[i]);
        auto next = [&]() -> juce::String
        {
            if (i + 1 >= argc)
                throw kelvo::render::RenderError (arg.toStdString() + " needs a value");
            return juce::String::fromUTF8 (argv[++i]);
        };

        if (arg == "-o" || arg == "--output")
        {
            args.options.output = cwd.getChildFile (next());
            haveOutput = true;
        }
        else if (arg == "--block")
        {
            const auto text = next();
            if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 8)
                throw kelvo::render::RenderError ("--block takes a whole number of samples");
            args.options.blockSize = text.getIntValue();
        }
        else if (arg == "--set")
        {
            const auto text = next();
            if (! text.contains ("="))
                throw kelvo::render::RenderError ("--set takes ID=VALUE, got '" + text.toStdString() + "'");
            args.options.settings.push_back ({ text.upToFirstOccurrenceOf ("=", false, false).trim(),
                                               text.fromFirstOccurrenceOf ("=", false, false).trim() });
        }
        else if (arg == "--plugin")
            args.options.plugin = cwd.getChildFile (next());
        else if (arg == "--print-notes")
            args.printNotes = true;
        else if (arg == "--quiet")
            args.quiet = true;
        else if (arg == "-h" || arg == "--help")
        {
            printUsage (std::cout);
            std::exit (0);
        }
        else if (arg == "--version")
            wantVersion = true;
        else if (arg.startsWith ("-") && arg != "-")
            throw kelvo::render::RenderError ("unknown option " + arg.toStdString());
        else if (! haveInput)
        {
            args.options.input = cwd.getChildFile (arg);
            haveInput = true;
        }
        else
            throw kelvo::render::RenderError ("more than one input file given");
    }

    if (wantVersion)
    {
        printVersion (args.options.plugin);
        std::exit (0);
    }
    if (! haveInput || ! haveOutput)
        throw kelvo::render::RenderError ("need an input file and -o OUTPUT.mid");
    return args;
}

std::string noteName (int number)
{
    return juce::MidiMessage::getMidiNoteName (number, true, true, 4).toStdString();
}

// Drawn on stderr when it is a terminal, once a render has run for half a
// second (short files finish before that and print no bar).
class ProgressBar
{
public:
    explicit ProgressBar (bool enabled) : shown (enabled), started (juce::Time::getMillisecondCounterHiRes()) {}
    ~ProgressBar() { finish(); }

    // Clears the bar's line, so what is printed next starts on a clean line.
    void finish()
    {
        if (drawn)
            std::cerr << "\r" << std::string (60, ' ') << "\r" << std::flush;
        drawn = false;
        shown = false;
    }

    void update (double fraction)
    {
        const int percent = (int) (fraction * 100.0);
        if (! shown || percent == lastPercent || juce::Time::getMillisecondCounterHiRes() - started < 500.0)
            return;
        lastPercent = percent;
        drawn = true;
        const int filled = percent * 40 / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), ' ') << "] "
                  << percent << "%" << std::flush;
    }

private:
    bool shown;
    double started;
    bool drawn = false;
    int lastPercent = -1;
};
}

int main (int argc, char* argv[])
{
    snd_lib_error_set_handler (silenceAlsa);
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    try
    {
        const auto args = parse (argc, argv);

        ProgressBar bar (! args.quiet && isatty (STDERR_FILENO) == 1);

        const auto result = kelvo::render::render (args.options, [&bar] (double f) { bar.update (f); });
        bar.finish();
        kelvo::render::writeMidiFile (result.midi, result.sampleRate, args.options.output);

        if (args.quiet)
            return 0;

        if (args.printNotes && ! result.notes.empty())
            std::cout << "   onset    length  note       velocity\n";
        if (args.printNotes)
            for (const auto& n : result.notes)
                std::cout << juce::String (n.onset, 3).paddedLeft (' ', 8) << " s  "
                          << juce::String (n.offset - n.onset, 3).paddedLeft (' ', 7) << " s  "
                          << juce::String (noteName (n.number)).paddedRight (' ', 4) << " (" << n.number << ")  velocity "
                          << n.velocity << "\n";

        std::cout << result.notes.size() << " notes";
        if (! result.notes.empty())
        {
            int low = 127, high = 0;
            for (const auto& n : result.notes)
                low = std::min (low, n.number), high = std::max (high, n.number);
            std::cout << ", range " << noteName (low) << " to " << noteName (high);
        }
        std::cout << ", " << juce::String (result.duration, 2) << " s of " << (result.channels == 1 ? "mono" : "stereo")
                  << " audio at " << (int) result.sampleRate << " Hz, " << result.midi.getNumEvents() << " MIDI messages -> "
                  << args.options.output.getFullPathName() << "\n";
        return 0;
    }
    catch (const kelvo::render::RenderError& e)
    {
        std::cerr << "kelvo-midi-render: " << e.what() << " (--help for usage)\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "kelvo-midi-render: " << e.what() << "\n";
        return 1;
    }
}
