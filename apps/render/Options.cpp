/*
 * Turns kelvo-midi-render's argv into Arguments. parseArguments first rejects any argument that is
 * not valid UTF-8, then runs cli::parse over renderProgram's table and maps each Argument by id
 * into options. It also fills passOn with the flags each batch child must repeat. It then checks
 * that the choices fit together: one file or a folder, --live or --notes with --bends, --block and
 * --no-controllers, and --csv and --png against --png-dir. For a folder it makes sure no two
 * inputs would write the same .mid. --help and --version print and end the process from inside.
 */
#include "render/Options.h"

#include "hosting/PluginHost.h"
#include "plugin/ParameterSettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>

namespace kelvo::render
{
namespace
{
    // The tool's version and the version of the plug-in it would load.
    void printVersion (const juce::File& plugin)
    {
        // Prints the tool's version, then one line on the bundle it would load: none found by
        // default, nothing usable at the path, or the plug-in's name, version and vendor.
        std::cout << "kelvo-midi-render " << KELVO_TOOL_VERSION << "\n";
        const auto descriptions = hosting::describeBundle (plugin);
        if (plugin == juce::File())
            std::cout << "plug-in: " << hosting::noDefaultBundleMessage() << "\n";
        else if (descriptions.isEmpty())
            std::cout << "plug-in: none found at " << plugin.getFullPathName() << "\n";
        else
            std::cout << "plug-in: " << descriptions[0]->name << " " << descriptions[0]->version << " ("
                      << descriptions[0]->manufacturerName << ") at " << plugin.getFullPathName() << "\n";
    }

    bool isValidUtf8 (const char* text)
    {
        return juce::CharPointer_UTF8::isValidString (text, (int) std::strlen (text));
    }

    // A name as it can be shown: bytes that are not printable ASCII as \xNN.
    std::string escaped (const char* text)
    {
        std::string shown;
        // Reading bytes as unsigned char puts bytes of 0x80 and up in 128–255, so each prints as
        // two hex digits, for example "\xe9". code has room for the backslash, the x, two digits
        // and the terminator.
        for (const auto* c = reinterpret_cast<const unsigned char*> (text); *c != 0; ++c)
        {
            if (*c >= 0x20 && *c < 0x7f)
            {
                shown += (char) *c;
                continue;
            }
            char code[5];
            std::snprintf (code, sizeof (code), "\\x%02x", *c);
            shown += code;
        }
        return shown;
    }

    // Whether an option takes a value (so the argument after it is one).
    bool takesValue (const char* argument)
    {
        // Looks the previous argument up in the table: true after -o, false after a switch or an
        // operand.
        const auto* option = cli::findOption (renderProgram(), argument);
        return option != nullptr && ! option->value.empty();
    }
}

Arguments parseArguments (int argc, char* argv[])
{
    Arguments args;
    // Set first, so a later --plugin overrides it.
    args.options.plugin = hosting::defaultBundle();
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    bool haveInput = false, haveOutput = false, wantVersion = false, choseKind = false;

    // Checked before parsing, so a bad name gets a hint. After a value-taking option (e.g. "-o
    // <bad>") the hint is to use another name; otherwise the bad word is an input file and the
    // hint is to rename it. i > 1 because argv[0] is never an option.
    for (int i = 1; i < argc; ++i)
        if (! isValidUtf8 (argv[i]))
            throw RenderError ("'" + escaped (argv[i]) + "' is not valid UTF-8; "
                               + (i > 1 && takesValue (argv[i - 1]) ? "use another name"
                                                                    : "rename the file (for example with convmv)"));

    for (const auto& argument : cli::parse (renderProgram(), argc, argv))
    {
        // value is empty for switches and operands.
        const auto value = juce::String::fromUTF8 (argument.value.c_str());
        const auto given = juce::String::fromUTF8 (argument.given.c_str());
        switch (argument.id)
        {
            case cli::Argument::operand:
                // cli::parse treats "" as an operand, so it is rejected here.
                if (given.isEmpty())
                    throw RenderError ("an input file name is empty");
                args.inputs.push_back (cwd.getChildFile (given));
                haveInput = true;
                break;
            case outputOption:
                args.outputText = value;
                args.options.output = cwd.getChildFile (value);
                haveOutput = true;
                break;
            case csvOption: args.options.csv = cwd.getChildFile (value); break;
            case liveOption:
            case notesOption:
                // Only a mix is refused; repeating the same switch is allowed, since switches may
                // repeat.
                if (choseKind && args.forEditing != (argument.id == notesOption))
                    throw RenderError ("--live and --notes: choose one");
                choseKind = true;
                args.forEditing = argument.id == notesOption;
                // passOn holds what each batch child must repeat. -o, --csv, --png, --png-dir, -j
                // and --version are left out, and convertBatch adds -o and --png per file.
                args.passOn.add (given);
                break;
            case bpmOption:
            {
                char* end = nullptr;
                const double bpm = std::strtod (value.toRawUTF8(), &end);
                // The whole text must parse and land within 20–400. "120bpm" stops at 'b' and
                // fails, and "" gives 0 and fails. The negated test also rejects NaN, since every
                // comparison with NaN is false.
                if (end == nullptr || *end != 0 || ! (bpm >= 20.0 && bpm <= 400.0))
                    throw RenderError ("--bpm takes a tempo from 20 to 400 beats a minute, not '" + value.toStdString()
                                       + "'");
                args.options.bpm = bpm;
                args.passOn.addArray ({ "--bpm", value });
                break;
            }
            case bendsOption:
                args.options.noteBends = true;
                args.passOn.add (given);
                break;
            case noControllersOption:
                args.keepControllers = false;
                args.passOn.add (given);
                break;
            case pngOption: args.options.png = cwd.getChildFile (value); break;
            case pngDirOption: args.pngFolder = cwd.getChildFile (value); break;
            case jobsOption:
                // Digits only and at most 4 of them, so 1–9999; "0" fails getIntValue() < 1.
                if (! value.containsOnly ("0123456789") || value.length() > 4 || value.getIntValue() < 1)
                    throw RenderError ("-j takes a number of files to convert at once (1 or more)");
                args.jobs = value.getIntValue();
                break;
            case blockOption:
                // At most 8 digits, so the value fits in an int.
                if (! value.containsOnly ("0123456789") || value.length() > 8)
                    throw RenderError ("--block takes a whole number of samples");
                args.options.blockSize = value.getIntValue();
                args.blockGiven = true;
                args.passOn.addArray ({ "--block", value });
                break;
            case setOption:
                args.options.settings.push_back (parseSettingText (value));
                args.passOn.addArray ({ "--set", value });
                break;
            case pluginOption: args.options.plugin = cwd.getChildFile (value); break;
            case printNotesOption:
                args.printNotes = true;
                args.passOn.add (given);
                break;
            case quietOption:
                args.quiet = true;
                args.passOn.add (given);
                break;
            // parse has already checked the whole line, so --help exits before any later value is
            // checked.
            case helpOption: cli::printHelp (renderProgram(), std::cout); std::exit (0);
            // Deferred until after the loop, so a --plugin anywhere on the line is the bundle
            // reported.
            case versionOption: wantVersion = true; break;
            default: break;
        }
    }

    if (wantVersion)
    {
        printVersion (args.options.plugin);
        std::exit (0);
    }
    if (! haveInput || ! haveOutput)
        throw RenderError ("need an input file and -o OUTPUT.mid");
    // defaultBundle gives an empty File when it finds nothing, and no --plugin replaced it.
    if (args.options.plugin == juce::File())
        throw RenderError (hosting::noDefaultBundleMessage().toStdString());
    // Every conversion of a batch loads the very bundle this one found.
    args.passOn.addArray ({ "--plugin", args.options.plugin.getFullPathName() });

    // The typed text is tested as well, because a folder that does not exist yet can only be
    // recognised by its trailing "/".
    args.toFolder = args.outputText.endsWith ("/") || args.options.output.isDirectory();
    if (! args.keepControllers && ! args.forEditing)
        throw RenderError ("--no-controllers goes with --notes");
    // The live file is what a host with this block size receives; the file
    // for editing is placed by the analysis alone, one chunk per block.
    if (args.options.noteBends && ! args.forEditing)
        throw RenderError ("--bends goes with --notes (the live file always bends)");
    if (args.blockGiven && args.forEditing)
        throw RenderError ("--block goes with --live; --notes places notes by the analysis, not the host's blocks");
    // Follows the kind of file: true for --notes, false for --live.
    args.options.blockPerChunk = args.forEditing;
    if (args.toFolder && (args.options.csv != juce::File() || args.options.png != juce::File()))
        throw RenderError ("--csv and --png name one file each; with -o OUTDIR/ use --png-dir DIR/");
    if (! args.toFolder && args.pngFolder != juce::File())
        throw RenderError ("--png-dir goes with -o OUTDIR/; for one file use --png ROLL.png");
    if (args.inputs.size() > 1 && ! args.toFolder)
        throw RenderError ("several inputs need a folder to write to: -o OUTDIR/");
    if (args.toFolder)
    {
        // Each input becomes OUTDIR/<name>.mid; two inputs must not claim one file.
        std::map<juce::String, juce::File> claimed;
        for (const auto& input : args.inputs)
        {
            const auto name = input.getFileNameWithoutExtension() + ".mid";
            if (const auto it = claimed.find (name); it != claimed.end())
                throw RenderError ("'" + it->second.getFullPathName().toStdString() + "' and '"
                                   + input.getFullPathName().toStdString() + "' would both write "
                                   + name.toStdString());
            claimed[name] = input;
        }
    }
    // haveInput guarantees at least one input. For a batch, each child receives its own input on
    // its command line.
    args.options.input = args.inputs.front();
    return args;
}
}
