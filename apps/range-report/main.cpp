// Measures which notes the built plug-in tracks: a sine and a band-limited
// sawtooth for every note from E1 (28) to C7 (96) at 44.1 kHz in 512-sample
// blocks, each tone faded in over 20 ms after silence. Prints, per waveform
// and octave, how many onsets carry the right note, how many an octave off
// with the wheel near its centre, how many another note, and how many none.
// Its options are in Program.cpp (kelvo-range-report --help).

#include "hosting/PluginHost.h"
#include "range-report/Program.h"

#include <array>
#include <cmath>
#include <iostream>
#include <map>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;

std::vector<float> tone (int note, bool sawtooth)
{
    // Equal temperament with note 69 at 440 Hz: note 28 is 440 · 2^(−41/12) ≈ 41.2 Hz.
    const double frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    // 4410 samples of silence, then 22050 of tone, whose first 882 fade in. With the 0.2 s tail,
    // the buffer holds 4410 + 22050 + 8820 = 35280 samples.
    const int silence = (int) (0.1 * rate), length = (int) (0.5 * rate), fadeIn = (int) (0.02 * rate);
    std::vector<float> samples ((size_t) (silence + length + (int) (0.2 * rate)), 0.0f);
    // The sawtooth sums harmonics up to 20 kHz: about 485 at 41.2 Hz (note 28) and 9 at about 2093
    // Hz (note 96).
    const int harmonics = sawtooth ? (int) (20000.0 / frequency) : 1;
    for (int i = 0; i < length; ++i)
    {
        double value = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            value += std::sin (2.0 * juce::MathConstants<double>::pi * frequency * h * i / rate) / h;
        // Ramps from 0 to 1 over the first 882 samples, then stays at 1.
        const double fade = std::min (1.0, (double) i / fadeIn);
        samples[(size_t) silence + (size_t) i] =
            (float) (0.5 * fade * value * (sawtooth ? 2.0 / juce::MathConstants<double>::pi : 1.0));
    }
    return samples;
}

enum class Outcome
{
    right,
    octaveOff,
    otherNote,
    none
};

// Feeds the signal through the plug-in block by block and judges the first note it sends.
// `sounding` receives that note number, or -1 if no note came.
Outcome onsetOf (juce::AudioPluginInstance& plugin, const std::vector<float>& signal, int note, int& sounding)
{
    juce::AudioBuffer<float> buffer (1, block);
    juce::MidiBuffer midi;
    sounding = -1;
    // Only whole blocks are played: 35280 samples make 68 blocks, and the last 464 samples are not
    // sent.
    for (size_t at = 0; at + block <= signal.size(); at += block)
    {
        buffer.copyFrom (0, 0, signal.data() + at, block);
        plugin.processBlock (buffer, midi);
        for (const auto metadata : midi)
        {
            const auto m = metadata.getMessage();
            // Only the first note-on counts; later ones are ignored.
            if (m.isNoteOn() && sounding < 0)
                sounding = m.getNoteNumber();
            else if (m.isPitchWheel() && sounding >= 0)
            {
                // The first pitch-wheel message after the onset decides the outcome. The right
                // note counts as right whatever the wheel says.
                if (sounding == note)
                    return Outcome::right;
                // Near the centre: within a semitone at the 24-semitone range.
                const bool centred = std::abs (m.getPitchWheelValue() - 8192) < 8192 / 24;
                return std::abs (sounding - note) == 12 && centred ? Outcome::octaveOff : Outcome::otherNote;
            }
        }
    }
    // Without a wheel message, an onset can only be right, another note or none; octaveOff needs a
    // wheel.
    return sounding < 0 ? Outcome::none : (sounding == note ? Outcome::right : Outcome::otherNote);
}
}

int main (int argc, char* argv[])
{
    const auto& program = kelvo::rangereport::rangeReportProgram();
    std::vector<kelvo::cli::Argument> arguments;
    try
    {
        arguments = kelvo::cli::parse (program, argc, argv);
        if (arguments.size() > 1)
            throw kelvo::cli::UsageError ("one bundle at most");
    }
    catch (const kelvo::cli::UsageError& e)
    {
        std::cerr << "kelvo-range-report: " << e.what() << "\n";
        kelvo::cli::printHelp (program, std::cerr);
        return 2;
    }
    // The table's only option is help, so any argument that is not an operand asks for it.
    if (! arguments.empty() && arguments.front().id != kelvo::cli::Argument::operand)
    {
        kelvo::cli::printHelp (program, std::cout);
        return 0;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto bundle = arguments.empty()
                            ? kelvo::hosting::defaultBundle()
                            : juce::File::getCurrentWorkingDirectory().getChildFile (arguments.front().given);
    juce::String error;
    auto plugin = kelvo::hosting::loadPlugin (bundle, rate, block, 1, error);
    if (plugin == nullptr)
    {
        std::cerr << "kelvo-range-report: " << error << "\n";
        return 2;
    }

    std::cout << "| Waveform | Notes | Right note | Octave off (wheel near centre) | Other note | No note |\n"
              << "|---|---|---|---|---|---|\n";
    // The sine pass runs first, then the sawtooth pass, each with its own tables.
    for (const bool sawtooth : { false, true })
    {
        std::map<int, std::array<int, 4>> byOctave;
        std::vector<std::pair<int, int>> wrong;
        for (int note = 28; note <= 96; ++note)
        {
            int sounding = -1;
            const auto outcome = onsetOf (*plugin, tone (note, sawtooth), note, sounding);
            // note / 12 − 1 gives octave 1 for note 28 and 7 for note 96. Outcome's order (right,
            // octaveOff, otherNote, none) indexes the counts, so it must match the header's
            // columns.
            ++byOctave[note / 12 - 1][(size_t) outcome];
            if (outcome != Outcome::right)
                wrong.emplace_back (note, sounding);
        }
        for (const auto& [octave, counts] : byOctave)
        {
            // Clips each octave to 28–96: octave 1 covers 24–35 but shows 28–35, and octave 7
            // shows only 96.
            const int first = std::max (28, (octave + 1) * 12), last = std::min (96, (octave + 1) * 12 + 11);
            // With middle C as octave 4, note 28 is named E1 and note 96 C7.
            std::cout << "| " << (sawtooth ? "sawtooth" : "sine") << " | "
                      << juce::MidiMessage::getMidiNoteName (first, true, true, 4) << "–"
                      << juce::MidiMessage::getMidiNoteName (last, true, true, 4) << " (" << first << "–" << last
                      << ") | " << counts[0] << " | " << counts[1] << " | " << counts[2] << " | " << counts[3]
                      << " |\n";
        }
        // The list of misses goes to stderr, so the table on stdout stays plain markdown.
        std::cerr << (sawtooth ? "sawtooth" : "sine") << ", not right (note: onset note):";
        for (const auto& [note, got] : wrong)
            std::cerr << " " << note << ":" << got;
        std::cerr << "\n";
    }
    return 0;
}
