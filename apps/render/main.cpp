// Turns a recording into a MIDI file: what the Kelvo MIDI plug-in sends
// when a DAW plays it (--live), or notes for editing (--notes). The options
// are in Options.cpp (kelvo-midi-render --help); many files at once in
// Batch.cpp.

#include "render/Batch.h"
#include "render/Options.h"

#include "hosting/Cancellation.h"
#include "hosting/OutputFiles.h"
#include "hosting/PianoRoll.h"
#include "hosting/PluginHost.h"
#include "hosting/TranscribeFile.h"

#include <unistd.h>

#include <iostream>

namespace
{
// With sharps, the octave number and middle C as octave 4, note 60 prints as "C4" and 61 as "C#4".
std::string noteName (int number) { return juce::MidiMessage::getMidiNoteName (number, true, true, 4).toStdString(); }
}

int main (int argc, char* argv[])
{
    // Set up before anything else: the cancellation handling is installed before the JUCE runtime
    // starts and before any argument is read.
    kelvo::hosting::silenceAlsaMessages();
    kelvo::render::cancellation::install();
    if (const char* parent = std::getenv ("KELVO_RENDER_PARENT"))
    {
        // The variable holds a process id. std::atol turns text that is not a number into 0.
        // Removing the variable keeps it out of the environment of any process this one starts.
        kelvo::render::cancellation::dieWithParent ((pid_t) std::atol (parent));
        ::unsetenv ("KELVO_RENDER_PARENT");
    }
    // Kept for the whole of main, so the batch path below runs with the JUCE runtime up as well.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    try
    {
        // parseArguments exits the process itself for --help and --version, so past this line a
        // conversion is asked for.
        const auto args = kelvo::render::parseArguments (argc, argv);
        // A batch returns its own exit status and never reaches the single-file code below.
        if (args.toFolder)
            return kelvo::render::convertBatch (args);

        // The bar draws only when --quiet is absent and standard error is a terminal, so piped or
        // logged output carries no progress lines.
        kelvo::render::ProgressBar bar (! args.quiet && isatty (STDERR_FILENO) == 1);

        const auto showProgress = [&bar] (double f) { bar.update (f); };
        // Left default-constructed in --live mode. heard is then built from an empty track, but it
        // is passed to the piano roll only when --notes was given.
        kelvo::render::TranscribedFile transcribed;
        if (args.forEditing)
            transcribed = kelvo::render::transcribeFile (args.options, showProgress);
        const auto result =
            args.forEditing ? std::move (transcribed.result) : kelvo::render::render (args.options, showProgress);
        const kelvo::render::HeardPitch heard { transcribed.track, transcribed.frameSeconds };
        bar.finish();
        // The range goes to the MIDI file as an int and to the piano roll as a double.
        const double bendRange = kelvo::render::bendRangeOf (args.options.settings);
        // Warnings are printed whether or not --quiet was given; --quiet is only checked after the
        // files are written.
        for (const auto& warning : result.warnings)
            std::cerr << "kelvo-midi-render: warning: " << warning << "\n";
        // The MIDI, the picture and the note list land together or not at all.
        kelvo::render::OutputSet outputs;
        outputs.add (args.options.output,
                     kelvo::render::midiFileBytes (result.midi, result.sampleRate, (int) bendRange, args.options.bpm));
        // A default-constructed File means the option was not given, so nothing is added for it.
        if (args.options.png != juce::File())
            outputs.add (args.options.png, kelvo::render::pianoRollPng (result, args.options.input.getFileName(),
                                                                        bendRange, args.forEditing ? &heard : nullptr));
        if (args.options.csv != juce::File())
        {
            const auto csv = kelvo::render::notesAsCsv (result.notes);
            outputs.add (args.options.csv, juce::MemoryBlock (csv.data(), csv.size()));
        }
        // Nothing reaches the disk before this call, and every message printed below comes only
        // after it returns.
        outputs.commit();

        if (args.quiet)
            return 0;

        // The header is printed only when there is at least one note to put under it.
        if (args.printNotes && ! result.notes.empty())
            std::cout << "   onset    length  note       velocity\n";
        // For a C4 at velocity 100 from 1.5 s to 2.25 s the row reads "   1.500 s    0.750 s  C4
        // (60)  velocity 100": onset padded to 8 characters, length to 7, name to 4.
        if (args.printNotes)
            for (const auto& n : result.notes)
                std::cout << juce::String (n.onset, 3).paddedLeft (' ', 8) << " s  "
                          << juce::String (n.offset - n.onset, 3).paddedLeft (' ', 7) << " s  "
                          << juce::String (noteName (n.number)).paddedRight (' ', 4) << " (" << n.number
                          << ")  velocity " << n.velocity << "\n";

        std::cout << result.notes.size() << " notes";
        if (! result.notes.empty())
        {
            // Each bound starts at the opposite end of the MIDI range, so the first note sets
            // both. This is reached only when there is at least one note.
            int low = 127, high = 0;
            for (const auto& n : result.notes)
                low = std::min (low, n.number), high = std::max (high, n.number);
            std::cout << ", range " << noteName (low) << " to " << noteName (high);
        }
        // Any channel count other than 1 is reported as stereo. The sample rate is truncated to
        // whole hertz.
        std::cout << ", " << juce::String (result.duration, 2) << " s of " << (result.channels == 1 ? "mono" : "stereo")
                  << " audio at " << (int) result.sampleRate << " Hz, " << result.midi.getNumEvents()
                  << " MIDI messages -> " << args.options.output.getFullPathName() << "\n";
        return 0;
    }
    catch (const kelvo::render::RenderError& e)
    {
        // Usage-type errors are caught ahead of the general handler, so each of the three gets
        // status 2 and the pointer to --help.
        std::cerr << "kelvo-midi-render: " << e.what() << " (--help for usage)\n";
        return 2;
    }
    catch (const kelvo::cli::UsageError& e)
    {
        std::cerr << "kelvo-midi-render: " << e.what() << " (--help for usage)\n";
        return 2;
    }
    catch (const kelvo::SettingError& e)
    {
        std::cerr << "kelvo-midi-render: " << e.what() << " (--help for usage)\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        // Any other failure gets status 1 and no usage hint.
        std::cerr << "kelvo-midi-render: " << e.what() << "\n";
        return 1;
    }
}
