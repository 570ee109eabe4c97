/*
 * Tests the transcriber on melodies rendered by synthesise. Each case's notes are synthesised with
 * its voice, rate and noise, fed to a Transcriber in 4096-sample pieces, and the notes it finds
 * are matched one to one against expected notes, each with a window for its onset and one for its
 * offset. A case that gives no expected notes is held to asPlayed. An expected note left
 * unmatched, or a found note that matches nothing, fails the case, and the message lists
 * everything found using describe.
 */
#include "transcribe/Transcriber.h"
#include "NoteSynth.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace kelvo::transcribe;

namespace
{
// A note the transcription must hold: its number, and where its onset and
// offset may lie.
struct Expected
{
    // Compared with == against the found note's number, so a near-miss pitch never counts.
    int note;
    double onsetFrom, onsetTo;
    double offsetFrom, offsetTo;
};

// Held notes as played: onset within 20 ms, offset within 20 % of the note
// or 50 ms, whichever is more (the usual scoring tolerances, onset tighter).
std::vector<Expected> asPlayed (const std::vector<SynthNote>& notes)
{
    std::vector<Expected> expected;
    for (const auto& n : notes)
    {
        // Worked example: a note from 0.2 to 0.6 s lasts 0.4 s, and 20 % of that is 0.08 s, more
        // than 0.05, so its offset may lie in 0.52 to 0.68. A 0.25 s note gets the 0.05 floor
        // instead.
        const double offsetTolerance = std::max (0.05, 0.2 * (n.offset - n.onset));
        // A fractional SynthNote note is rounded to the nearest whole number, since the
        // transcription reports whole notes.
        expected.push_back ({ (int) std::lround (n.note), n.onset - 0.02, n.onset + 0.02, n.offset - offsetTolerance,
                              n.offset + offsetTolerance });
    }
    return expected;
}

std::string describe (const std::vector<TranscribedNote>& notes)
{
    std::ostringstream text;
    for (const auto& n : notes)
        text << "  " << n.note << " " << n.onset << "-" << n.offset << " v" << n.velocity << "\n";
    return text.str();
}

// Pushes fixed pieces of 4096 samples; the last piece is whatever remains. For example, 3.2 s at
// 44100 Hz is 141120 samples, which is 34 full pieces and a last one of 1856. finish is called
// once, after every push.
Transcription transcribe (const std::vector<float>& samples, double rate)
{
    Transcriber transcriber (rate);
    for (size_t at = 0; at < samples.size(); at += 4096)
        transcriber.push (samples.data() + at, (int) std::min<size_t> (4096, samples.size() - at));
    return transcriber.finish();
}

struct Case
{
    const char* name;
    std::vector<SynthNote> notes;
    SynthVoice voice;
    std::vector<Expected> expected;   // empty: as played
    double rate = 44100.0;
    float noise = 0.0f;
};

// Takes a plain function pointer, so only captureless lambdas fit. It changes one field or a few
// of a default voice.
SynthVoice voiceWith (void (*change) (SynthVoice&))
{
    SynthVoice v;
    change (v);
    return v;
}
}

// Melodies with known notes, one behaviour each: every expected note found
// once at its pitch and place, and nothing else.
TEST (Transcriber, FindsTheNotesThatWerePlayed)
{
    const SynthVoice plain;
    // Cases are filled by position. A fifth value sets the rate and a sixth sets the noise. In a
    // SynthNote, the fourth to sixth values are amplitude, glideFrom and glideSeconds; for
    // example, {0.8, 1.6, 64, 0.3f, 57.0, 0.2} slides from 57 to 64 over its first 0.2 s.
    const std::vector<Case> cases = {
        { "legato line with a leap",
          { { 0.2, 0.6, 60 }, { 0.6, 1.0, 62 }, { 1.0, 1.4, 64 }, { 1.4, 2.0, 67 }, { 2.0, 2.6, 79 } },
          plain,
          {} },
        { "the same line at 48 kHz",
          { { 0.2, 0.6, 60 }, { 0.6, 1.0, 62 }, { 1.0, 1.4, 64 }, { 1.4, 2.0, 67 }, { 2.0, 2.6, 79 } },
          plain,
          {},
          48000.0 },
        { "repeated notes with gaps",
          { { 0.2, 0.45, 65 }, { 0.5, 0.75, 65 }, { 0.8, 1.05, 65 }, { 1.1, 1.35, 65 } },
          plain,
          {} },
        { "repeated notes struck again as the last one fades",
          { { 0.2, 0.48, 65 }, { 0.5, 0.78, 65 }, { 0.8, 1.1, 65 } },
          plain,
          {} },
        { "vibrato of half a semitone",
          { { 0.2, 1.7, 69 } },
          voiceWith ([] (SynthVoice& v) { v.vibratoCents = 50.0; }),
          {} },
        { "slide between two held notes: one note each",
          { { 0.2, 0.8, 57 }, { 0.8, 1.6, 64, 0.3f, 57.0, 0.2 } },
          plain,
          { { 57, 0.18, 0.22, 0.75, 1.0 }, { 64, 0.78, 1.02, 1.5, 1.7 } } },
        { "slow slide (a fifth in 0.8 s) between two held notes: one note each, the slide leading into the second",
          { { 0.2, 0.6, 57 }, { 0.6, 2.0, 64, 0.3f, 57.0, 0.8 } },
          plain,
          { { 57, 0.18, 0.22, 0.55, 0.8 }, { 64, 0.55, 0.8, 1.9, 2.1 } } },
        { "slow swell",
          { { 0.2, 1.4, 64 } },
          voiceWith ([] (SynthVoice& v) { v.attackSeconds = 0.4; }),
          { { 64, 0.17, 0.23, 1.3, 1.5 } } },
        { "notes over a noise floor 40 dB down", { { 0.3, 0.8, 60 }, { 1.2, 1.7, 64 } }, plain, {}, 44100.0, 0.003f },
        { "room tails after each note",
          { { 0.2, 0.7, 60 }, { 1.2, 1.7, 67 } },
          voiceWith ([] (SynthVoice& v) { v.tailDbPerSecond = 40.0; }),
          { { 60, 0.18, 0.22, 0.65, 1.0 }, { 67, 1.18, 1.22, 1.65, 2.0 } } },
        { "a high string plucked note by note, fading fast and damped by the next",
          { { 0.2, 0.5, 83 }, { 0.5, 0.8, 84 }, { 0.8, 1.1, 79 }, { 1.1, 1.6, 76 } },
          voiceWith (
              [] (SynthVoice& v)
              {
                  // With a 2 ms attack and a 70 dB a second fade, a 0.3 s note is already 21 dB
                  // down when the next one cuts it off.
                  v.attackSeconds = 0.002;
                  v.decayDbPerSecond = 70.0;
              }),
          {} },
        { "a fading string damped before it dies away",
          { { 0.2, 0.9, 64 }, { 1.4, 2.0, 62 } },
          voiceWith (
              [] (SynthVoice& v)
              {
                  v.attackSeconds = 0.002;
                  v.decayDbPerSecond = 20.0;
                  // After a 0.7 s hold the note is 14 dB down. The 120 dB a second tail then takes
                  // it below synthesise's 1e-4 cut-off about 0.55 s after its offset.
                  v.tailDbPerSecond = 120.0;
              }),
          {} },
        { "a plucked string struck again as it decays",
          { { 0.2, 0.7, 45 }, { 0.7, 1.2, 45 }, { 1.2, 1.7, 45 }, { 1.7, 2.3, 50 } },
          voiceWith (
              [] (SynthVoice& v)
              {
                  v.attackSeconds = 0.002;
                  v.decayDbPerSecond = 30.0;
                  // Each note rings on its own oscillator and the results are summed, so a struck
                  // 45 still sounds under the one struck after it.
                  v.sampler = true;
              }),
          {} },
        { "legato notes whose releases overlap the next attack",
          { { 0.2, 0.5, 79 }, { 0.5, 0.8, 78 }, { 0.8, 1.1, 76 }, { 1.1, 1.5, 74 } },
          voiceWith (
              [] (SynthVoice& v)
              {
                  v.attackSeconds = 0.06;
                  v.releaseSeconds = 0.08;
                  v.sampler = true;
              }),
          {} },
        { "bass: E1, A1, G1", { { 0.2, 0.7, 28 }, { 0.8, 1.3, 33 }, { 1.4, 1.9, 31 } }, plain, {} },
        { "flute's top: C6 to C7",
          { { 0.2, 0.5, 84 }, { 0.5, 0.8, 88 }, { 0.8, 1.1, 91 }, { 1.1, 1.5, 96 } },
          voiceWith (
              [] (SynthVoice& v) {
                  v.harmonics = { 1.0f, 0.1f, 0.05f };
              }),
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The extra 0.6 s leaves room for releases and tails to die away and for the last offset
        // to be found.
        const double end = c.notes.back().offset + 0.6;
        // The noise uses synthesise's default seed, so every run hears the same noise.
        const auto result = transcribe (synthesise (c.notes, c.voice, c.rate, end, c.noise), c.rate);
        const auto expected = c.expected.empty() ? asPlayed (c.notes) : c.expected;

        // Marks the found notes already taken, so one found note cannot satisfy two expected ones,
        // as with the repeated 65s.
        std::vector<bool> used (result.notes.size(), false);
        for (const auto& e : expected)
        {
            bool found = false;
            // Greedy: the first unused found note that fits both windows is taken.
            for (size_t i = 0; i < result.notes.size() && ! found; ++i)
            {
                const auto& n = result.notes[i];
                if (! used[i] && n.note == e.note && n.onset >= e.onsetFrom && n.onset <= e.onsetTo
                    && n.offset >= e.offsetFrom && n.offset <= e.offsetTo)
                    used[i] = found = true;
            }
            EXPECT_TRUE (found) << "no note " << e.note << " starting in " << e.onsetFrom << "-" << e.onsetTo
                                << ", ending in " << e.offsetFrom << "-" << e.offsetTo << "; found:\n"
                                << describe (result.notes);
        }
        // Every found note still unmarked was not played, so the count must be zero.
        EXPECT_EQ (std::count (used.begin(), used.end(), false), 0) << "notes that were not played; found:\n"
                                                                    << describe (result.notes);
    }
}
