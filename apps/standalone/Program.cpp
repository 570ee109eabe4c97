/*
 * Builds, once, the table that describes kelvo-midi's command line; --help is printed from it and
 * the headless parser reads it. The empty first synopsis line stands for a run with no options,
 * which opens the window. Each option row pairs an OptionId with its spellings, the name of its
 * value and its help text. The trailing true goes only to the two rows, --input and --set, whose
 * help describes giving them more than once.
 */
#include "standalone/Program.h"

// The whole command line of kelvo-midi, in one table.
namespace kelvo::app
{
// A function-local static, built on the first call and shared by every caller after it.
const cli::Program& appProgram()
{
    // The operand list at the end is empty, which is why parseCommandLine refuses any bare word on
    // a headless run. The first field of each option row must match the id that parseCommandLine
    // switches on.
    static const cli::Program program {
        "kelvo-midi",
        "sing or play into a synth: monophonic audio to MIDI, live",
        { "", "--headless [--input PORT]... [--midi-to PORT] [--state FILE] [--set ID=VALUE]...", "--help" },
        "The Kelvo MIDI plug-in as an application. It listens to one input of an ALSA or JACK audio device and turns\n"
        "the single note it hears (a voice, a bass line, any one-note instrument) into MIDI as it arrives: "
        "note on and\n"
        "off, pitch bend, the input level as controller 3 and, optionally, a modulation controller.\n"
        "\n"
        "Without options it opens the plug-in's window. Options > Audio/MIDI Settings chooses the audio "
        "device, input,\n"
        "sample rate and buffer size, and an ALSA MIDI output the notes go to; on JACK the MIDI also leaves by the\n"
        "client's midi_out port, in the cycle whose audio made it. The window's External MIDI Device box sends "
        "the same\n"
        "MIDI to one more ALSA MIDI output. The settings and the plug-in's state are kept between runs.\n"
        "\n"
        "With --headless it opens no window and needs no X server: it runs as the JACK client \"Kelvo MIDI\" (audio\n"
        "ports in_N and out_N, MIDI output midi_out), connected as the options ask, until SIGINT or SIGTERM, then\n"
        "disconnects and exits 0. It prints \"the input is connected and listened to\" once audio flows. Without\n"
        "--headless every option but --help is left to the window app.",
        {
            { headlessOption, { "--headless" }, "", "run with no window, on JACK alone" },
            { inputOption,
              { "--input" },
              "PORT",
              "feed the input from this JACK port: the first to in_1 (left), a second to in_2 (right); a single one is "
              "a mono input, heard as the converter hears a mono file",
              true },
            { midiToOption, { "--midi-to" }, "PORT", "connect midi_out to this JACK MIDI input" },
            { stateOption,
              { "--state" },
              "FILE",
              "the plug-in's settings from a file saved by the app (Options > Save current state)" },
            { setOption,
              { "--set" },
              "ID=VALUE",
              "a parameter, by the names and values kelvo-midi-render takes (applied after --state), e.g. --set "
              "octave=-1 --set pitchbend_range=0",
              true },
            { helpOption, { "-h", "--help" }, "", "print this help" },
        },
        {
            { "Exit status",
              "0 when stopped by SIGINT or SIGTERM or when its window is closed; 2 when an option cannot be used, no "
              "JACK server is running or a port does not exist (one line on standard error says which)." },
            { "Files", "~/.config/Kelvo MIDI.settings holds the app's settings and the plug-in's last state." },
            { "Examples", "Sing into FluidSynth with a General MIDI sound font, JACK already running:\n"
                          "\n"
                          "    fluidsynth -a jack -m jack -j /usr/share/sounds/sf2/FluidR3_GM.sf2 &\n"
                          "    kelvo-midi --headless --input system:capture_1 --midi-to fluidsynth-midi:midi_00" },
            { "See also", "kelvo-midi-render(1), kelvo-midi-info(1). The VST3 and LV2 plug-ins are installed in "
                          "/usr/lib/vst3 and /usr/lib/lv2." },
        },
        {},
    };
    // A reference to the one static table, never a copy.
    return program;
}
}
