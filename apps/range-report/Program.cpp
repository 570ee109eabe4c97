/*
 * Holds kelvo-range-report's table: only a help switch with id 0, one optional BUNDLE operand, and
 * an Exit status section.
 */
#include "range-report/Program.h"

// The whole command line of kelvo-range-report (run by hand, not shipped),
// in one table.
namespace kelvo::rangereport
{
// Built once on the first call as a function-local static and shared by reference.
const cli::Program& rangeReportProgram()
{
    static const cli::Program program {
        "kelvo-range-report",
        "measure which notes the Kelvo MIDI plug-in tracks",
        { "[BUNDLE]" },
        "Plays a sine and a band-limited sawtooth for every note from E1 to C7 through the plug-in and prints, per\n"
        "waveform and octave, how many onsets carry the right note, an octave off, another note or none.",
        { { 0, { "-h", "--help" }, "", "print this help" } },
        { { "Exit status", "0 on success, 2 when the plug-in cannot be loaded or an argument cannot be used." } },
        { { -1,
            { "BUNDLE" },
            "",
            "a Kelvo MIDI.vst3 or .lv2 bundle (default: the installed VST3, else this build's)" } },
    };
    return program;
}
}
