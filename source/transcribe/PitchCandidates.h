#pragma once

#include "dsp/RealFft.h"

#include <array>
#include <cstdint>
#include <vector>

// Frame by frame, every period the signal may have, each with how likely it
// is: YIN's cumulative-mean-normalised difference read at every threshold
// of a prior distribution over thresholds instead of at one fixed threshold
// (probabilistic YIN, Mauch and Dixon, ICASSP 2014). A later pass over the
// whole file picks one candidate per frame.
namespace kelvo::transcribe
{
// The pitch range the transcriber reports: E1 (41.2 Hz, a bass guitar's
// low string) to C7 (2093 Hz, above a flute's and a soprano's top).
constexpr float lowestNote = 28.0f;
constexpr float highestNote = 96.0f;

// Frame geometry at an analysis rate. A frame starts every `hop` samples
// (about 5.8 ms); YIN compares `window` samples (about 23 ms) with the same
// number `lag` samples later, for lags up to `maxLag` (just past E1's
// period), so a frame reads window + maxLag samples. Frame i stands for
// analysis sample i * hop, which lies `lead()` samples into the frame: the
// stretch YIN compares at a lag is centred there for a lag of half the
// largest, within 6.5 ms of it for any other (a whole-frame centre would
// put a high note's pitch 13 ms before its time).
struct FrameLayout
{
    double rate;
    int hop;
    int window;
    int minLag;
    int maxLag;

    int frameLength() const noexcept { return window + maxLag; }
    int lead() const noexcept { return window / 2 + minLag; }
    double frameSeconds() const noexcept { return hop / rate; }
};
FrameLayout frameLayoutFor (double analysisRate);

struct PitchCandidate
{
    float note;          // fractional MIDI note number
    float probability;   // of this being the frame's pitch
};

struct PitchFrame
{
    static constexpr int maxCandidates = 6;
    std::array<PitchCandidate, maxCandidates> candidates {};
    std::uint8_t count = 0;
    float levelDb = -150.0f;   // RMS over `window` samples centred on the frame's time, dBFS
    float hopPower = 0.0f;     // mean square over the `hop` samples centred there
    // The lowest dip's value: about the share of the frame's power that
    // does not repeat with the period (0 for a steady periodic tone, near 1
    // for noise), 1 where the frame has no dip at all.
    float aperiodicity = 1.0f;

    float voicedProbability() const noexcept
    {
        float sum = 0.0f;
        for (int i = 0; i < count; ++i)
            sum += candidates[(size_t) i].probability;
        return sum;
    }
};

class PitchCandidateAnalyser
{
public:
    explicit PitchCandidateAnalyser (const FrameLayout& layout);

    // `frame` holds layout.frameLength() samples.
    PitchFrame analyse (const float* frame);

private:
    void differenceFunction (const float* frame);
    void addCandidates (PitchFrame& result) const;

    FrameLayout layout;
    RealFft fft;
    std::vector<float> windowSpectrum;   // interleaved bins of the first `window` samples
    std::vector<float> normalised;       // cumulative-mean-normalised difference, 0 .. maxLag
    std::vector<double> thresholdMass;   // prior mass of the thresholds at or below k / 100
};
}
