#include "transcribe/PitchTrack.h"
#include "SignalBuilder.h"
#include "transcribe/Downsampler.h"
#include "transcribe/PitchAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace kelvo::transcribe;

namespace
{
double frequencyOf (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

struct Tracked
{
    std::vector<TrackedFrame> frames;
    double frameSeconds;

    // Frames centred inside [from, to) seconds.
    std::vector<TrackedFrame> between (double from, double to) const
    {
        std::vector<TrackedFrame> inside;
        for (size_t i = 0; i < frames.size(); ++i)
            if (i * frameSeconds >= from && i * frameSeconds < to)
                inside.push_back (frames[i]);
        return inside;
    }
};

// Fed in uneven pieces, as a file reader hands them over.
Tracked track (const std::vector<float>& samples, double rate)
{
    PitchAnalysis analysis (rate);
    for (size_t at = 0, piece = 1000; at < samples.size(); at += piece, piece = piece == 1000 ? 333 : 1000)
        analysis.push (samples.data() + at, (int) std::min (piece, samples.size() - at));
    const double frameSeconds = analysis.layout().frameSeconds();
    return { trackPitch (analysis.finish(), frameSeconds), frameSeconds };
}

// Largest distance in cents from `note` over frames, and how many were pitched.
struct Fit
{
    double worstCents = 0.0;
    double pitchedShare = 0.0;
};
Fit fit (const std::vector<TrackedFrame>& frames, double note)
{
    Fit result;
    int pitched = 0;
    for (const auto& f : frames)
        if (f.pitched())
        {
            ++pitched;
            result.worstCents = std::max (result.worstCents, 100.0 * std::abs (f.note - note));
        }
    result.pitchedShare = frames.empty() ? 0.0 : (double) pitched / (double) frames.size();
    return result;
}

const std::vector<float> sawtooth { 0.5f,   0.25f,   0.167f, 0.125f, 0.1f,   0.083f,
                                    0.071f, 0.0625f, 0.056f, 0.05f,  0.045f, 0.042f };
const std::vector<float> sine { 0.5f };
// Second harmonic five times the fundamental: a plain autocorrelation or a
// fixed low YIN threshold takes it for the octave above.
const std::vector<float> weakFundamental { 0.1f, 0.5f, 0.2f, 0.1f };
}

// Held tones over the whole range, at the rates files come in: every frame
// well inside the tone is pitched, and within 5 cents.
TEST (PitchTrack, HeldTonesAcrossTheRangeAndRates)
{
    struct Case
    {
        double note;
        const std::vector<float>* timbre;
        double rate;
    };
    const Case cases[] = {
        { 28.0, &sawtooth, 44100.0 },   // E1, a bass's low string
        { 28.0, &sine, 48000.0 },     { 40.0, &sawtooth, 96000.0 }, { 45.0, &weakFundamental, 44100.0 },
        { 57.0, &sine, 22050.0 },     { 57.0, &sawtooth, 16000.0 }, { 69.0, &weakFundamental, 48000.0 },
        { 76.5, &sawtooth, 44100.0 },                             // between two notes: the track is not quantised
        { 84.0, &sawtooth, 32000.0 }, { 96.0, &sine, 44100.0 },   // C7, the top
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + " at " + std::to_string ((int) c.rate) + " Hz");
        SignalBuilder signal (c.rate);
        signal.silence (0.3).harmonics (frequencyOf (c.note), 1.0, *c.timbre).silence (0.3);
        const auto result = track (signal.samples, c.rate);
        const auto held = fit (result.between (0.4, 1.2), c.note);
        EXPECT_EQ (held.pitchedShare, 1.0);
        EXPECT_LT (held.worstCents, 5.0);
        EXPECT_EQ (fit (result.between (0.0, 0.25), c.note).pitchedShare, 0.0);
        EXPECT_EQ (fit (result.between (1.4, 1.6), c.note).pitchedShare, 0.0);
    }
}

// Nothing in silence, hiss, a hum far below the range or a room's faint
// tail: a pitch is reported only where one is heard.
TEST (PitchTrack, NoPitchInSilenceOrNoise)
{
    const double rate = 44100.0;
    std::mt19937 random (7);
    std::normal_distribution<float> gaussian (0.0f, 0.1f);
    std::vector<float> noise ((size_t) rate * 2);
    for (auto& x : noise)
        x = gaussian (random);
    SignalBuilder quiet (rate);
    quiet.silence (0.5).tone (440.0, 1.0, 0.0002f);   // -77 dBFS

    for (const auto* samples : { &noise, &quiet.samples })
    {
        const auto result = track (*samples, rate);
        EXPECT_LT (fit (result.frames, 0.0).pitchedShare, 0.02);
    }
}

// An octave leap played legato, and a slide of a fifth: the track follows
// each within a few frames and keeps the octave on the held notes.
TEST (PitchTrack, FollowsLeapsAndGlides)
{
    const double rate = 44100.0;
    SignalBuilder signal (rate);
    signal.harmonics (frequencyOf (57.0), 0.6, weakFundamental)
        .harmonics (frequencyOf (69.0), 0.6, weakFundamental)
        .glide (frequencyOf (69.0), frequencyOf (62.0), 0.3)
        .tone (frequencyOf (62.0), 0.6);
    const auto result = track (signal.samples, rate);

    EXPECT_LT (fit (result.between (0.05, 0.58), 57.0).worstCents, 5.0);
    EXPECT_LT (fit (result.between (0.63, 1.2), 69.0).worstCents, 5.0);
    EXPECT_LT (fit (result.between (1.53, 2.05), 62.0).worstCents, 5.0);
    // Mid-slide the track is between the two notes, never an octave off.
    for (const auto& f : result.between (1.25, 1.45))
    {
        ASSERT_TRUE (f.pitched());
        EXPECT_GT (f.note, 61.5f);
        EXPECT_LT (f.note, 69.5f);
    }
}

// Centred and low-passed: a tone keeps its level and its timing; what
// would fold back below the new Nyquist is gone.
TEST (PitchTrack, DownsamplingKeepsTheBandAndDropsWhatWouldAlias)
{
    const double rate = 48000.0;
    ASSERT_EQ (downsamplingFactorFor (rate), 2);
    ASSERT_EQ (downsamplingFactorFor (22050.0), 1);
    ASSERT_EQ (downsamplingFactorFor (96000.0), 4);

    for (const double frequency : { 1000.0, 9000.0, 15000.0 })
    {
        SignalBuilder signal (rate);
        signal.tone (frequency, 0.5, 0.5f);
        Downsampler down (2);
        std::vector<float> out;
        down.push (signal.samples.data(), (int) signal.samples.size(), out);
        down.finish (out);
        ASSERT_EQ (out.size(), signal.samples.size() / 2);
        double energy = 0.0;
        for (size_t i = 1000; i < out.size() - 1000; ++i)
            energy += (double) out[i] * out[i];
        const double rms = std::sqrt (energy / (double) (out.size() - 2000));
        if (frequency < 10000.0)
        {
            EXPECT_NEAR (rms, 0.5 / std::sqrt (2.0), 0.01);
            // No delay: output j is the input at 2 j.
            EXPECT_NEAR (out[3000], signal.samples[6000], 0.01);
        }
        else
            EXPECT_LT (rms, 0.5e-3);   // beyond 60 dB down
    }
}

// A tone with white noise 6 dB below it: frame by frame the threshold
// prior gives its pitch only a small share, but every frame is pitched,
// none off by a semitone, because its neighbours agree.
TEST (PitchTrack, KeepsATonesPitchThroughNoise)
{
    const double rate = 44100.0;
    SignalBuilder signal (rate);
    signal.harmonics (frequencyOf (57.0), 2.0, weakFundamental);
    std::mt19937 random (3);
    std::normal_distribution<float> gaussian (0.0f, 0.2f);
    for (auto& x : signal.samples)
        x += gaussian (random);
    const auto held = fit (track (signal.samples, rate).between (0.1, 1.9), 57.0);
    EXPECT_EQ (held.pitchedShare, 1.0);
    EXPECT_LT (held.worstCents, 25.0);
}
