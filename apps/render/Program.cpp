/*
 * Builds, once, the table that describes kelvo-midi-render's whole command line: its name,
 * one-line summary, synopsis lines, description, options, extra manual sections and operands. Each
 * option row pairs an OptionId with its spellings, the name of its value (empty for a flag) and
 * its help text. The parser, --help and the manual page all read this one object, so a change here
 * changes all three together.
 */
#include "render/Program.h"

// The whole command line of kelvo-midi-render, in one table.
namespace kelvo::render
{
// Returns the same object on every call: a function-local static is built on the first call
// (thread-safely, by the language's rules) and lives until the program exits.
const cli::Program& renderProgram()
{
    // The first field of each option row must be the OptionId the parser hands back for it, so a
    // row and its enum value have to match. The trailing true is given only to the one row whose
    // help says it may be repeated. The two operand rows at the end carry -1 because neither INPUT
    // nor "--" is a member of the enum.
    static const cli::Program program {
        "kelvo-midi-render",
        "convert monophonic recordings to MIDI files with the Kelvo MIDI plug-in",
        { "INPUT -o OUTPUT.mid [--live | --notes] [options]", "INPUT... -o OUTDIR/ [-j N] [options]",
          "--version | --help" },
        "Turns a recording of one voice or one single-note instrument (WAV, AIFF, FLAC, Ogg Vorbis or MP3, mono or\n"
        "stereo) into a Standard MIDI File. With --live (the default) it runs the Kelvo MIDI plug-in over the file,\n"
        "hosted as a DAW hosts it, and writes the MIDI the plug-in sends: what a DAW receives, as it arrives. With\n"
        "--notes it transcribes the whole file offline into a file for editing: one note per held pitch, where it\n"
        "sounds, with velocities from the attacks.\n"
        "\n"
        "An input file is never written. The MIDI file, the piano roll and the note list of one conversion are\n"
        "written together or not at all; a stopped conversion leaves nothing behind.",
        {
            { outputOption,
              { "-o", "--output" },
              "OUTPUT.mid",
              "the Standard MIDI File to write; a folder (OUTDIR/, with its trailing slash or already there) "
              "makes each "
              "INPUT into OUTDIR/<its name>.mid" },
            { jobsOption,
              { "-j", "--jobs" },
              "N",
              "in a batch, convert N files at once (default: the number of cores)" },
            { liveOption, { "--live" }, "", "what a DAW receives, as it arrives (the default)" },
            { notesOption,
              { "--notes" },
              "",
              "a file for editing: the recording transcribed offline, one note per held pitch where it sounds, "
              "velocity from its attack, no bend" },
            { bendsOption,
              { "--bends" },
              "",
              "with --notes: each note's pitch curve as pitch bend (for expressive export)" },
            { noControllersOption,
              { "--no-controllers" },
              "",
              "with --notes: kept for old scripts (such files carry no controllers)" },
            { bpmOption,
              { "--bpm" },
              "N",
              "state a tempo of N beats a minute (20 to 400) in the file, so a DAW shows bars; times are unchanged" },
            { blockOption, { "--block" }, "N", "host block size in samples (default 512; --live only)" },
            { setOption,
              { "--set" },
              "ID=VALUE",
              "set a plug-in parameter by its ID, e.g. --set octave=-1 --set pitchbend_range=0 (may be repeated)",
              true },
            { pluginOption,
              { "--plugin" },
              "BUNDLE",
              "the Kelvo MIDI.vst3 or .lv2 to load (default: the installed VST3)" },
            { csvOption,
              { "--csv" },
              "NOTES.csv",
              "also write the notes as CSV (onset, offset, note, frequency, velocity)" },
            { pngOption, { "--png" }, "ROLL.png", "also draw a piano roll of the result" },
            { pngDirOption, { "--png-dir" }, "DIR/", "in a batch, draw a piano roll of each file into DIR/" },
            { printNotesOption, { "--print-notes" }, "", "list every note found" },
            { quietOption, { "--quiet" }, "", "print nothing but errors" },
            { versionOption, { "--version" }, "", "print the tool's version and that of the plug-in it would load" },
            { helpOption, { "-h", "--help" }, "", "print this help" },
        },
        {
            { "Exit status",
              "0 when every file was converted, 1 for an unexpected failure, 2 when an argument or a file could not be "
              "used (in a batch each bad file is reported and the others are still converted)." },
            { "Examples", "    kelvo-midi-render take.wav -o take.mid\n"
                          "    kelvo-midi-render take.wav -o take.mid --notes --png take.png\n"
                          "    kelvo-midi-render takes/*.flac -o midi/ --notes\n" },
            { "See also", "kelvo-midi(1), kelvo-midi-info(1)" },
        },
        {
            { -1, { "INPUT" }, "", "a mono or stereo WAV, AIFF, FLAC, Ogg Vorbis or MP3 file; several make a batch" },
            { -1, { "--" }, "", "ends the options: what follows is input files, even names that start with '-'" },
        },
    };
    // A reference, not a copy: callers share the one static table.
    return program;
}
}
