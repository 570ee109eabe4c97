// The note a tone starts with. Bursts after silence, as a singer or a bass
// player starts a note, at 44.1 kHz picked down to the analysis rate as the
// processor does; and the start measurement on windows made to show each case.
#include "RingOf.h"
#include "dsp/AnalysisRate.h"
#include "dsp/Decimator.h"
#include "dsp/NoteEngine.h"
#include "dsp/NoteStartPitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

namespace
{
constexpr double rate = 44100.0;
constexpr double pi = 3.14159265358979323846;

double frequencyOf (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

// A tone with a linear attack: a sine, or a sawtooth band-limited to 20 kHz.
std::vector<float> burst (int note, bool sawtooth, double attackSeconds, double seconds)
{
    const double f = frequencyOf (note);
    const int harmonics = sawtooth ? (int) (20000.0 / f) : 1;
    const double scale = sawtooth ? 2.0 / pi : 1.0;
    const int attack = (int) (attackSeconds * rate);
    std::vector<float> samples ((size_t) (seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
    {
        double value = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            value += std::sin (2.0 * pi * f * h * (double) i / rate) / h;
        samples[i] = (float) (0.5 * scale * value * std::min (1.0, (double) i / attack));
    }
    return samples;
}

// The first note-on of each of `count` bursts played one after another into
// one engine, each at another offset against the analysis chunks (-1 where
// a burst starts no note).
std::vector<int> firstNotesOfBursts (const std::vector<float>& tone, int count)
{
    struct FirstNote final : kelvo::NoteSink
    {
        void addMessage (const juce::MidiMessage& m) override
        {
            if (m.isNoteOn() && note < 0)
                note = m.getNoteNumber();
        }
        void publishLevel (float) override {}
        int note = -1;
    };

    const auto setup = kelvo::chooseAnalysisSetup (rate);
    kelvo::Decimator decimator;
    decimator.setStep (setup.step);
    kelvo::NoteEngine engine;
    engine.prepare (setup.analysisRate);
    const kelvo::NoteSettings settings;

    std::vector<int> notes;
    const int spacing = (int) (0.5 * rate);   // the tone, then silence longer than the window
    std::vector<float> stream;
    for (int k = 0; k < count; ++k)
    {
        stream.assign ((size_t) spacing + (size_t) (25.6 * (k + 1)) - (size_t) (25.6 * k), 0.0f);
        std::copy (tone.begin(), tone.end(), stream.begin() + 100);
        FirstNote sink;
        decimator.process (stream.data(), nullptr, (int) stream.size(),
                           [&] (float* samples, int length) { engine.processChunk (samples, length, settings, sink); });
        notes.push_back (sink.note);
    }
    return notes;
}

struct BurstKind
{
    bool sawtooth;
    double attack;
};

class BurstStartTest : public ::testing::TestWithParam<BurstKind>
{};

// Every note from E1 to C6: at least 19 of 20 bursts start with the note
// played, where the estimators can tell it at all.
TEST_P (BurstStartTest, StartsWithThePlayedNote)
{
    const auto kind = GetParam();
    for (int note = 28; note <= 84; ++note)
    {
        const auto notes = firstNotesOfBursts (burst (note, kind.sawtooth, kind.attack, 0.25), 20);
        std::map<int, int> heard;
        for (const int n : notes)
            ++heard[n];
        std::ostringstream others;
        for (const auto& [n, times] : heard)
            if (n != note)
                others << " " << n << " x" << times;
        if (kind.sawtooth && note == 28)
        {
            // Its period lies just beyond the estimators' lags: most bursts
            // start no note, but none starts a wrong one.
            EXPECT_EQ (heard[-1] + heard[note], 20) << others.str();
            continue;
        }
        if (kind.sawtooth && note >= 81)
        {
            // Its harmonics alias in the analysis, so a window full of it
            // does not repeat exactly each period, and the whole-window
            // estimate can take two periods for one: a start heard only once
            // the window is full can be an octave low.
            EXPECT_GE (heard[note] + heard[note - 12], 19) << "note " << note << " instead:" << others.str();
            EXPECT_GE (heard[note], 15) << "note " << note << " instead:" << others.str();
            continue;
        }
        EXPECT_GE (heard[note], 19) << "note " << note << " instead:" << others.str();
    }
}

INSTANTIATE_TEST_SUITE_P (SinesAndSawtooths, BurstStartTest,
                          ::testing::Values (BurstKind { false, 0.006 }, BurstKind { false, 0.020 },
                                             BurstKind { true, 0.006 }, BurstKind { true, 0.020 }),
                          [] (const auto& row)
                          {
                              return std::string (row.param.sawtooth ? "sawtooth" : "sine")
                                     + std::to_string ((int) (row.param.attack * 1000)) + "ms";
                          });

// Windows at the analysis rate, oldest sample first.
constexpr int analysisRate = 11025;

// `silenceBefore` zeros, then `toneLength` samples of a sine with a 66-sample
// attack, then zeros to the end of the window.
std::vector<float> sineIn (double frequency, int silenceBefore, int toneLength)
{
    std::vector<float> samples ((size_t) kelvo::NoteStartPitch::windowLength, 0.0f);
    for (int i = 0; i < toneLength && silenceBefore + i < (int) samples.size(); ++i)
        samples[(size_t) (silenceBefore + i)] =
            (float) (0.5 * std::min (1.0, i / 66.0) * std::sin (2.0 * pi * frequency * i / analysisRate));
    return samples;
}

struct WindowCase
{
    const char* name;
    std::vector<float> samples;
    float estimate;
    float expected;   // 0: the estimate, to the bit
};

TEST (NoteStartPitch, MeasuresTheToneOrKeepsTheEstimate)
{
    constexpr int longestLag = 255;
    const std::vector<WindowCase> cases {
        { "lead-in, 1.3 periods of tone", sineIn (110.0, 382, 130), 121.0f, 110.0f },
        { "lead-in, 2.5 periods", sineIn (110.0, 262, 250), 114.0f, 110.0f },
        { "tone that has stopped", sineIn (110.0, 0, 300), 125.0f, 110.0f },
        { "tone through the window", sineIn (110.0, 0, 512), 117.0f, 0.0f },
        { "less than a period of tone", sineIn (110.0, 452, 60), 150.0f, 0.0f },
        { "silence", std::vector<float> (512, 0.0f), 200.0f, 0.0f },
        { "E1 beyond the lags looked at", sineIn (41.2, 0, 512), 43.2f, 41.2f },
    };
    kelvo::NoteStartPitch start;
    for (const auto& c : cases)
    {
        const float pitch = start.refine (ringOf (c.samples), c.estimate, analysisRate, longestLag);
        if (c.expected == 0.0f)
            EXPECT_EQ (pitch, c.estimate) << c.name;
        else
            EXPECT_NEAR (12.0 * std::log2 (pitch / c.expected), 0.0, 0.2) << c.name << ": " << pitch << " Hz";
    }
}
}
