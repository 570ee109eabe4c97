/*
 * Builds the usage text and turns the argument list into HeadlessOptions. Options are only parsed
 * when --headless is given and no help flag is; then the arguments are walked once, and each
 * option that takes a value consumes the argument after it. An unknown option, a repeated
 * --midi-to or --state, or an option without a value throws UsageError. After the walk the
 * collected --set settings are resolved, and a given state file must exist.
 */
#include "app/HeadlessOptions.h"

namespace kelvo::app
{
juce::String headlessUsage()
{
    return "usage: kelvo-midi [--headless [--input PORT ...] [--midi-to PORT] [--state FILE] [--set ID=VALUE ...]]\n"
           "  (no options)     the app with its window; audio and MIDI set in its settings\n"
           "  --headless       no window and no X server: a JACK client \"Kelvo MIDI\" with audio\n"
           "                   ports in_N/out_N and the MIDI output midi_out, until SIGINT or SIGTERM\n"
           "  --input PORT     feed the input from this JACK port: the first to in_1 (left),\n"
           "                   a second to in_2 (right); a single one is a mono input\n"
           "  --midi-to PORT   connect midi_out to this JACK MIDI input\n"
           "  --state FILE     the plug-in's settings from a file saved by the app\n"
           "  --set ID=VALUE   a parameter, by the names and values kelvo-midi-render takes\n"
           "                   (after --state), e.g. --set octave=-1 --set pitchbend_range=0\n"
           "  --help           this text\n";
}

HeadlessOptions parseCommandLine (const juce::StringArray& args, const juce::File& workingDirectory)
{
    HeadlessOptions options;
    options.headless = args.contains ("--headless");
    options.help = args.contains ("--help") || args.contains ("-h");
    // Without --headless, or with --help or -h, no other argument is looked at, so unknown options
    // raise no error here.
    if (! options.headless || options.help)
        return options;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Advancing i here makes the loop skip the consumed value. For example, a trailing
        // "--input" or an empty next argument throws "--input needs a value".
        const auto value = [&]
        {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                throw UsageError (arg.toStdString() + " needs a value");
            return args[++i];
        };
        if (arg == "--headless")
            continue;
        // --input may repeat, and the ports are kept in the order given.
        if (arg == "--input")
            options.inputs.push_back (value());
        else if (arg == "--midi-to")
        {
            if (options.midiTo.isNotEmpty())
                throw UsageError ("--midi-to is given twice");
            options.midiTo = value();
        }
        else if (arg == "--state")
        {
            // A non-default File means --state was already seen. A relative path is resolved
            // against workingDirectory.
            if (options.state != juce::File())
                throw UsageError ("--state is given twice");
            options.state = workingDirectory.getChildFile (value());
        }
        else if (arg == "--set")
            options.settings.push_back (parseSettingText (value()));
        else
            throw UsageError ("unknown option " + arg.toStdString());
    }
    resolveSettings (options.settings);
    // The file is checked only after every argument is parsed.
    if (options.state != juce::File() && ! options.state.existsAsFile())
        throw UsageError ("--state: no such file '" + options.state.getFullPathName().toStdString() + "'");
    return options;
}
}
