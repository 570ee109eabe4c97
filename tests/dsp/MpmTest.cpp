#include "CpuLevels.h"
#include "dsp/PitchMPM.h"
#include "dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace kelvo;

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

// The estimator written the plain way: the autocorrelation through the same
// FFT (no early exit for quiet windows), then a lag-by-lag walk for the highest maximum of each positive
// stretch and the parabola through it. The estimator's own walk works on bit
// masks to avoid branching on noise; its answer must be this one to the bit.
float plainEstimate (const boost::circular_buffer<float>& buffer, float sampleRate)
{
    RealFft fft (1024);
    const std::vector<float> linear (buffer.begin(), buffer.end());
    std::copy (linear.begin(), linear.end(), fft.samples());
    std::fill (fft.samples() + linear.size(), fft.samples() + 1024, 0.0f);
    fft.forward();
    for (int bin = 0; bin <= 512; ++bin)
    {
        float* b = fft.bins() + 2 * bin;
        b[0] = b[0] * b[0] + b[1] * b[1];
        b[1] = 0.0f;
    }
    fft.inverse();
    const float* r = fft.samples();
    const int n = 1024;

    std::vector<int> maxima;
    int pos = 0;
    while (pos < (n - 1) / 3 && r[pos] > 0.0f)
        ++pos;
    while (pos < n - 1 && r[pos] <= 0.0f)
        ++pos;
    int current = 0;
    for (; pos < n - 1; ++pos)
    {
        if (r[pos] <= 0.0f)
        {
            if (current > 0)
                maxima.push_back (current);
            current = 0;
            continue;
        }
        if (r[pos] > r[pos - 1] && r[pos] >= r[pos + 1] && (current == 0 || r[pos] > r[current]))
            current = pos;
    }
    if (current > 0)
        maxima.push_back (current);

    std::vector<std::pair<float, float>> estimates;   // lag, value
    float highest = std::numeric_limits<float>::lowest();
    for (const int p : maxima)
    {
        const float s0 = r[p - 1], s1 = r[p], s2 = r[p + 1];
        highest = std::max (highest, s1);
        if (s1 <= 0.5f)
            continue;
        const float a = s0 + s2 - 2.0f * s1;
        auto estimate = std::make_pair ((float) p, s1);
        if (a != 0.0f)
            estimate = { (float) p + (s0 - s2) / (2.0f * a), s1 - (s0 - s2) * (s0 - s2) / (8.0f * a) };
        estimates.push_back (estimate);
        highest = std::max (highest, estimate.second);
    }
    if (estimates.empty())
        return -1.0f;
    const auto cutoff = (float) ((double) highest * 0.93);
    for (const auto& [lag, value] : estimates)
        if (value >= cutoff)
        {
            const float pitch = sampleRate / lag;
            return pitch > 80.0f && std::isfinite (pitch) ? pitch : -1.0f;
        }
    return -1.0f;
}

// With every variant of the vector kernels this CPU runs.
TEST (Mpm, AgreesToTheBitWithThePlainWalkOnNoiseAndTones)
{
    PitchMPM mpm (512, rate);
    boost::circular_buffer<float> buffer (512);
    std::mt19937 random (7);
    std::normal_distribution<float> gauss;
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    int pitched = 0;
    for (int trial = 0; trial < 3000; ++trial)
    {
        // White to heavily smoothed noise, alone or under a tone, at levels
        // from near the floor to loud; the ring starts anywhere.
        const float level = std::pow (10.0f, -2.0f + 2.5f * unit (random));
        const float tone = trial % 3 == 0 ? 0.0f : 2.0f * level * unit (random);
        const float frequency = 60.0f + 1440.0f * unit (random);
        const float smoothing = 0.95f * unit (random);
        float y = 0.0f;
        for (int i = 0; i < 512; ++i)
        {
            y = smoothing * y + (1.0f - smoothing) * level * gauss (random);
            buffer.push_back (y + tone * std::sin (2.0f * 3.14159265f * frequency * (float) i / rate));
        }
        buffer.rotate (buffer.begin() + (long) (random() % 512));

        const float plain = plainEstimate (buffer, rate);
        const auto compareWithThePlainWalk = [&]
        {
            const float fast = mpm.getPitch (&buffer);
            ASSERT_EQ (std::memcmp (&fast, &plain, sizeof fast), 0)
                << "trial " << trial << ": " << fast << " vs " << plain;
        };
        forEachCpuLevel (compareWithThePlainWalk);
        pitched += plain > 0.0f;
    }
    EXPECT_GT (pitched, 500) << "the cases must include pitched windows";
    EXPECT_LT (pitched, 2900) << "and windows without a pitch";
}
}
