#pragma once

#include "transcribe/PitchTrack.h"

#include <vector>

// Notes from a pitch track: a hidden Markov model with a rest state and,
// for every note of the range, an attack state and a sustain state,
// decoded by Viterbi over the whole file (after the note model of
// Tony, Mauch et al. 2015). A note is a run of one note's attack and
// sustain states; vibrato and drift stay inside it, a change of note costs
// more than a few frames of being off-centre, and a signal onset lets the
// same note start again.
namespace kelvo::transcribe
{
struct NoteModelSettings
{
    // Spread of a note's pitch around its centre, semitones: vibrato of half
    // a semitone either side costs little, a neighbour's pitch a lot.
    double pitchSpread = 0.35;
    // Per frame: a note starting after a rest, a note ending, a new note
    // following one without a rest, the same note struck again.
    double startProbability = 0.02;
    double endProbability = 0.005;
    double changeProbability = 0.002;
    double restrikeProbability = 0.002;
    // The onset evidence is kept within these odds (10 000 to 1 either
    // way), so a slurred change of note, with no onset in the level, can
    // still start a note when its pitch says so.
    double onsetFloor = 1.0e-4;
    // An attack lasts a few frames (4 on average, 23 ms) and may be
    // unpitched: a bow's scrape, a consonant or a breath's noise before the
    // tone belongs to the note it starts, not to the one before.
    double attackStays = 0.75;
    double unpitchedAttack = 0.5;
};

struct NoteSpan
{
    int firstFrame;
    int endFrame;   // one past the last
    int note;       // MIDI note number
};

// onsets[t]: the probability that a note is struck at frame t (Onsets.h).
std::vector<NoteSpan> decodeNotes (const std::vector<TrackedFrame>& track, const std::vector<float>& onsets,
                                   const NoteModelSettings& settings = {});
}
