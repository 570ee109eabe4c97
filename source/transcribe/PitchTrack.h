#pragma once

#include "transcribe/PitchCandidates.h"

#include <vector>

// The most likely pitch track through a whole file's candidates: a hidden
// Markov model whose states are "no pitch" and each frame's candidates, its
// transitions favouring small pitch moves, decoded by Viterbi. Offline the
// frames after a doubtful one count as much as those before it, so an
// octave slip or a swell-in error loses to the pitch around it.
namespace kelvo::transcribe
{
struct TrackSettings
{
    // Chance per frame of going from pitched to unpitched or back.
    double switchProbability = 0.01;
    // The fastest a pitch moves between frames, in semitones per second
    // (36 octaves a second, as in the paper: a fast slide still moves less).
    double fastestGlide = 36.0 * 12.0;
    // Chance per frame of a leap beyond that (an interval sung or played
    // legato); rare enough that one doubtful frame cannot make one.
    double leapProbability = 1.0e-3;
    // Below this level a frame is taken as unpitched whatever its shape:
    // YIN's measure ignores level, and a fading room or hiss still has dips.
    float silenceDb = -60.0f;
    // How periodic a frame must be to count as pitched: even odds at this
    // aperiodicity, falling off over `aperiodicitySpread` either side. A
    // held note with breath or bow noise stays well below it (about 0.1 to
    // 0.3); white noise's lowest dip lies near 0.7.
    float aperiodicityMidpoint = 0.4f;
    float aperiodicitySpread = 0.06f;
};

struct TrackedFrame
{
    float note = 0.0f;                // fractional MIDI note number; 0 when unpitched
    float voicedProbability = 0.0f;   // from periodicity and level alone
    float levelDb = -150.0f;
    float hopPower = 0.0f;   // as PitchFrame's

    bool pitched() const noexcept { return note > 0.0f; }
};

std::vector<TrackedFrame> trackPitch (const std::vector<PitchFrame>& frames, double frameSeconds,
                                      const TrackSettings& settings = {});
}
