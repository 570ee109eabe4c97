/*
 * Reads kelvo-midi's arguments against the table from appProgram, and prints that same table as
 * help text. Only --headless runs need the full parse; otherwise only the --help and --headless
 * flags are looked for and the rest is left alone.
 */
#include "standalone/HeadlessOptions.h"

#include "standalone/Program.h"

#include <sstream>

namespace kelvo::app
{
juce::String headlessUsage()
{
    std::ostringstream text;
    cli::printHelp (appProgram(), text);
    return text.str();
}

HeadlessOptions parseCommandLine (const juce::StringArray& args, const juce::File& workingDirectory)
{
    HeadlessOptions options;
    // contains matches whole arguments only, wherever they stand in the list.
    options.headless = args.contains ("--headless");
    options.help = args.contains ("--help") || args.contains ("-h");
    if (! options.headless || options.help)
        return options;

    std::vector<std::string> words;
    for (const auto& arg : args)
        words.push_back (arg.toStdString());
    for (const auto& argument : cli::parse (appProgram(), words))
    {
        const auto value = juce::String::fromUTF8 (argument.value.c_str());
        switch (argument.id)
        {
            case inputOption: options.inputs.push_back (value); break;
            case midiToOption: options.midiTo = value; break;
            // A relative path is taken from workingDirectory; an absolute one is used as it
            // stands.
            case stateOption: options.state = workingDirectory.getChildFile (value); break;
            case setOption: options.settings.push_back (parseSettingText (value)); break;
            // The table lists no operands, so any bare word is refused.
            case cli::Argument::operand: throw UsageError ("unexpected argument '" + argument.given + "'");
            // --headless and --help were already read above.
            default: break;
        }
    }
    // Run here so a bad --set fails as a usage error before JACK is touched. The result is not
    // kept; the session resolves the settings again when it applies them.
    resolveSettings (options.settings);
    if (options.state != juce::File() && ! options.state.existsAsFile())
        throw UsageError ("--state: no such file '" + options.state.getFullPathName().toStdString() + "'");
    return options;
}
}
