#pragma once

#include <boost/circular_buffer.hpp>

#include <array>

namespace kelvo
{
// The pitch a note starts with.
//
// When a tone begins after a quiet stretch, the first window that yields a
// pitch holds the quiet lead-in and often little more than one period of the
// tone, rising through its attack. Estimates over the whole window come out
// sharp there: the raw autocorrelation falls off with the lag because fewer
// products overlap the tone, and the difference function gains a term that
// grows with the lag. Measured on sine bursts with a 6 ms attack, the first
// estimate is 1 to 5 semitones sharp for most starts between C#2 and G4. The
// same happens in reverse when a tone stops and the window ends in silence.
//
// This measures the period on the loud stretch alone, with an estimate that
// a swelling envelope does not bias: the normalised cross-correlation of the
// stretch with itself a lag on (Talkin, "A robust algorithm for pitch
// tracking", 1995) after near-infinite peak clipping (Sondhi, "New methods of
// pitch extraction", 1968), picked as McLeod and Wyvill do ("A smarter way to
// find pitch", 2005). It decides only the note number and the first bend;
// every later chunk still bends by the whole-window estimate. Runs on the
// audio thread: the work arrays are members, nothing is allocated.
class NoteStartPitch
{
public:
    static constexpr int windowLength = 512;

    // The pitch over the loud stretch of the window, or `estimate` (the
    // whole-window estimate) when the window has no quiet lead-in or
    // lead-out, or the stretch is too short or unclear to say. longestLag is
    // the longest period the whole-window estimator looks at: at that edge
    // the tone is measured even without a lead-in.
    float refine (const boost::circular_buffer<float>& window, float estimate, int analysisRate, int longestLag);

private:
    struct Stretch
    {
        int start, end;
    };
    Stretch toneStretch() const;
    void clipWindow (Stretch tone);
    void correlate (int length, int first, int last);
    double periodOfTone (Stretch tone, double around);
    double mirrorPeriod (int first, int last) const;
    double keyMaximumPeriod (int first, int last) const;

    std::array<float, windowLength> x {};
    float windowPeak = 0.0f;   // of x, for the quiet threshold and the clipping
    std::array<float, windowLength> clipped {};
    std::array<double, windowLength> correlation {};
};
}
