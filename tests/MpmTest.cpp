#include "PitchMPM.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr float rate = 11025.0f;

boost::circular_buffer<float> window (double period, float amplitude, float offset = 0.0f)
{
    boost::circular_buffer<float> buffer (512);
    for (int i = 0; i < 512; ++i)
        buffer.push_back (offset + amplitude * (float) std::sin (2.0 * 3.14159265358979323846 * i / period));
    return buffer;
}

float estimate (const boost::circular_buffer<float>& buffer)
{
    PitchMPM mpm (512, rate);
    return mpm.getPitch (&buffer);
}

TEST (Mpm, FindsASineSlightlyAboveItsTruePitch)
{
    const float pitch = estimate (window (50, 0.5f));
    EXPECT_GT (pitch, 220.5f);
    EXPECT_NEAR (pitch, 221.0f, 1.5f);
}

TEST (Mpm, QuietOrEmptyInputFindsNothing)
{
    EXPECT_EQ (estimate (window (50, 0.0f)), -1.0f);
    EXPECT_EQ (estimate (window (50, 0.03f)), -1.0f);   // autocorrelation never above 0.5
    EXPECT_EQ (estimate (boost::circular_buffer<float> (512)), -1.0f);

    auto nan = window (50, 0.5f);
    nan[100] = std::nanf ("");
    EXPECT_EQ (estimate (nan), -1.0f);
}

// A quiet window is refused before any FFT; a just-loud-enough one is not.
TEST (Mpm, EnergyBelowTheKeyMaximumFloorFindsNothing)
{
    // Period 50: r at lag 50 is about a^2 / 2 x 462, so amplitude 0.05 gives
    // about 0.58 (a pitch) while the window's energy is about 0.64.
    EXPECT_GT (estimate (window (50, 0.05f)), 200.0f);
    EXPECT_EQ (estimate (window (50, 0.04f)), -1.0f);
}

TEST (Mpm, EightyHertzIsTheFloor)
{
    EXPECT_EQ (estimate (window (140, 0.5f)), -1.0f);   // 78.75 Hz
    const float justAbove = estimate (window (137.8, 0.5f));
    EXPECT_GT (justAbove, 80.0f);
    EXPECT_LT (justAbove, 81.5f);
}

TEST (Mpm, SmallerLagWinsWhenTwoReachTheCutoff)
{
    // Period 10: the peaks at lags 10 and 20 both come within 93% of the highest.
    EXPECT_NEAR (estimate (window (10, 0.5f)), 1102.5f, 15.0f);
}

TEST (Mpm, LargeOffsetStartsTheSearchAtAThird)
{
    // The autocorrelation stays positive past lag 341, so the search starts
    // there and only finds maxima of a pitch below 80 Hz.
    EXPECT_EQ (estimate (window (50, 0.2f, 1.0f)), -1.0f);
}

TEST (Mpm, UsesTheSampleRateItIsGiven)
{
    PitchMPM mpm (512, 44100.0f);
    auto buffer = window (50, 0.5f);
    const float at44100 = mpm.getPitch (&buffer);
    mpm.sampleRate = 12000.0f;
    EXPECT_NEAR (mpm.getPitch (&buffer) / at44100, 12000.0f / 44100.0f, 1e-5f);
}
}
