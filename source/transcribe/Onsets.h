#pragma once

#include "transcribe/PitchTrack.h"

#include <vector>

namespace kelvo::transcribe
{
// The probability that a note is struck at each frame, from the level: an
// attack is a rise of several dB within a few frames. The level is taken
// over as few hops as hold two periods of the tracked pitch (one hop at
// A4, five at E1), short enough to see a note struck again after a dip of
// a few milliseconds, long enough that a low note's own waveform does not
// look like attacks. Only the steepest frame of a rise counts, and only as
// far as the sound had fallen before it, so a swell or a tremolo is no
// onset and one attack is one onset.
struct OnsetSettings
{
    // Even odds at this rise (dB from the lowest of the three frames before
    // to the higher of this one and the next); 500 to 1 (what striking the
    // same note again needs) 5 dB above: a note struck again after a dip of
    // 10 dB is found, a tremolo's few dB are not.
    float riseMidpointDb = 4.0f;
    float riseSpreadDb = 0.8f;
    int peakNeighbourhood = 4;   // frames either side a rise must top
    // A rise smaller than this counts only as far as the level fell within
    // the `dipFrames` frames before it (about 70 ms).
    float outOfQuietDb = 20.0f;
    int dipFrames = 12;
    // A rise of this much (within the four frames it is measured over,
    // about 23 ms) counts whole: a blow or a pluck; a swell or a tremolo
    // does not climb so fast.
    float strikeStepDb = 9.0f;
    // The onset is placed at the first frame of the rise within this of its
    // steepest: a waveform's ripple in the level moves the steepest frame by
    // a frame or two, not the start of the rise.
    float riseStartDb = 3.0f;
};

std::vector<float> onsetProbabilities (const std::vector<TrackedFrame>& track, double frameSeconds,
                                       const OnsetSettings& settings = {});
}
