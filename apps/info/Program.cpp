/*
 * Holds kelvo-midi-info's table: a help switch, one optional BUNDLE operand, a description, and
 * Exit status and See also sections for the manual.
 */
#include "info/Program.h"

// The whole command line of kelvo-midi-info, in one table.
namespace kelvo::info
{
// A function-local static, built on the first call, so every caller gets a reference to the same
// table.
const cli::Program& infoProgram()
{
    // The fields follow Program's declared order: name, summary, usage, description, options,
    // sections, operands. The operand's id of -1 equals Argument::operand.
    static const cli::Program program {
        "kelvo-midi-info",
        "show what a host sees of a Kelvo MIDI plug-in bundle",
        { "[BUNDLE]" },
        "Loads a Kelvo MIDI VST3 or LV2 bundle as a host does and prints its name, vendor, version, category, buses,\n"
        "MIDI ports and every parameter with its default and current value. Without BUNDLE it loads the "
        "installed VST3\n"
        "(beside the program, then ~/.vst3, /usr/local/lib/vst3 and /usr/lib/vst3).",
        {
            { helpOption, { "-h", "--help" }, "", "print this help" },
        },
        {
            { "Exit status",
              "0 on success, 1 when no Kelvo MIDI plug-in is found at BUNDLE or it cannot be loaded, 2 for an argument "
              "it cannot use." },
            { "See also", "kelvo-midi(1), kelvo-midi-render(1)" },
        },
        {
            { -1,
              { "BUNDLE" },
              "",
              "a Kelvo MIDI.vst3 or .lv2 bundle (default: the installed VST3, else this build's)" },
        },
    };
    return program;
}
}
