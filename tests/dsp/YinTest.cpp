/*
 * Tests the Yin pitch estimator on sine windows, flat windows, hand-written difference arrays and
 * noisy windows. Each estimate uses a Yin set up by Yin_init and fed a plain array, a RingBuffer
 * or a boost::circular_buffer; Yin_getPitch returns Hz, or -1 when it finds no lag, and
 * Yin_getProbability is read afterwards. The tests show that each estimate needs a fresh Yin_init,
 * that all three sources read the same samples, and that the vectorised and early-stopping paths
 * match the plain steps to the bit. The bit-exact checks are run through forEachCpuLevel.
 */
#include "CaseName.h"
#include "CpuLevels.h"
#include "RingOf.h"
#include "dsp/YinFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace kelvo;

namespace
{
constexpr int rate = 11025;

std::vector<float> sineWindow (double period, float amplitude, int length = 512)
{
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * 3.14159265358979323846 * i / period);
    return x;
}

// Holds a Yin set up for 512-sample windows and sets its sample rate so pitches come out in Hz;
// the destructor calls Yin_free, so each test gets its own buffers.
struct YinRecord
{
    YinRecord()
    {
        Yin_init (&yin, 512, 0.05f);
        yin.sampleRate = rate;
    }
    ~YinRecord() { Yin_free (&yin); }
    Yin yin {};
};

struct SineCase
{
    double period;
    float amplitude;
};
class YinSineTest : public ::testing::TestWithParam<SineCase>
{};

TEST_P (YinSineTest, FindsThePeriodAcrossTheLagRange)
{
    const auto c = GetParam();
    auto buffer = ringOf (sineWindow (c.period, c.amplitude));
    YinRecord r;
    const float pitch = Yin_getPitch (&r.yin, &buffer);
    // For a period of 10 the expected 1102.5 Hz may be off by 5.5 Hz.
    EXPECT_NEAR (pitch, rate / c.period, rate / c.period * 0.005);   // within half a percent
    EXPECT_GT (Yin_getProbability (&r.yin), 0.95f);
}

INSTANTIATE_TEST_SUITE_P (Periods, YinSineTest,
                          ::testing::Values (SineCase { 10, 0.5f }, SineCase { 25.3, 0.5f }, SineCase { 50, 0.5f },
                                             SineCase { 100.7, 0.5f }, SineCase { 180, 0.5f }, SineCase { 254, 0.5f },
                                             SineCase { 50, 0.01f }, SineCase { 137.8, 0.9f }),
                          [] (const auto& row)
                          { return caseName ("period", row.param.period, "_amplitude", row.param.amplitude); });

TEST (Yin, SilenceAndNaNFindNothing)
{
    // A constant window gives zero difference at every lag, as silence does, so neither has a dip
    // to pick.
    for (const float value : { 0.0f, 0.25f, std::nanf ("") })
    {
        auto buffer = ringOf (std::vector<float> (512, value));
        YinRecord r;
        EXPECT_EQ (Yin_getPitch (&r.yin, &buffer), -1.0f) << value;
        EXPECT_EQ (Yin_getProbability (&r.yin), 0.0f);
    }
}

TEST (Yin, AllThreeSourcesAgree)
{
    const auto samples = sineWindow (37.5, 0.5f);
    auto circular = ringOf (samples);

    // The same window stored wrapped: x[0] at position 300 of the ring.
    std::vector<float> ring (512);
    for (int k = 0; k < 512; ++k)
        ring[(size_t) ((300 + k) % 512)] = samples[(size_t) k];
    RingBuffer wrapped { ring.data(), 0, 512, 300 };

    YinRecord a, b, c;
    const float fromArray = Yin_getPitch (&a.yin, samples.data());
    const float fromRing = Yin_getPitch (&b.yin, &wrapped);
    const float fromCircular = Yin_getPitch (&c.yin, &circular);
    // Exact equality: each source must give the same samples in the same order, or the float sums
    // would differ.
    EXPECT_EQ (fromArray, fromRing);
    EXPECT_EQ (fromArray, fromCircular);
    EXPECT_NEAR (fromArray, rate / 37.5, 0.5);
}

// The difference step is vectorised across lags; each lag must still be the
// plain in-order single-precision sum, to the bit.
TEST (Yin, DifferenceIsBitIdenticalToThePlainLoop)
{
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    for (const int size : { 512, 100, 22, 6 })
    {
        std::vector<float> x ((size_t) size);
        for (auto& v : x)
            v = noise (random);

        const auto compareWithThePlainLoop = [&]
        {
            Yin yin {};
            Yin_init (&yin, (std::int16_t) size, 0.05f);
            Yin_difference (&yin, x.data());

            // 512 samples give 256 lags, each summed over the first 256 samples; 6 samples give 3
            // lags of 3 terms.
            const int lags = size / 2;
            for (int tau = 0; tau < lags; ++tau)
            {
                float expected = 0.0f;
                for (int i = 0; i < lags; ++i)
                {
                    const float d = x[(size_t) i] - x[(size_t) (i + tau)];
                    // Summed one term at a time in float, the order the vectorised code must
                    // reproduce.
                    expected = expected + d * d;
                }
                EXPECT_EQ (yin.differences[tau], expected) << "size " << size << ", lag " << tau;
            }
            Yin_free (&yin);
        };
        forEachCpuLevel (compareWithThePlainLoop);
    }
}

TEST (Yin, NeverChoosesLagZeroOrOne)
{
    YinRecord r;
    Yin_init (&r.yin, 16, 0.05f);
    const float d[] = { 1.0f, 0.01f, 0.5f, 0.3f, 0.02f, 0.6f, 0.7f, 0.8f };
    // Lag 1 holds 0.01, under the 0.05 passed to Yin_init, but lags 0 and 1 are passed over; lag 4
    // holds 0.02, and the probability is 1 − 0.02 = 0.98.
    std::copy (std::begin (d), std::end (d), r.yin.differences);
    EXPECT_EQ (Yin_absoluteThreshold (&r.yin), 4);
    EXPECT_FLOAT_EQ (Yin_getProbability (&r.yin), 0.98f);
}

TEST (Yin, WalksToTheBottomOfTheDip)
{
    YinRecord r;
    Yin_init (&r.yin, 16, 0.05f);
    // Lag 3 (0.04) is the first under 0.05; the walk goes on while the next value is smaller,
    // reaching 0.01 at lag 5, and stops because lag 6 rises to 0.02.
    const float d[] = { 1.0f, 0.9f, 0.8f, 0.04f, 0.03f, 0.01f, 0.02f, 0.001f };
    std::copy (std::begin (d), std::end (d), r.yin.differences);
    EXPECT_EQ (Yin_absoluteThreshold (&r.yin), 5);   // not 3 (first crossing), not 7 (next dip)
}

TEST (Yin, ParabolicInterpolationEdges)
{
    YinRecord r;
    Yin_init (&r.yin, 8, 0.05f);
    const float d[] = { 0.5f, 0.2f, 0.1f, 0.3f };
    std::copy (std::begin (d), std::end (d), r.yin.differences);
    // Lag plus (s[3] − s[1]) / (2·(2·s[2] − s[3] − s[1])): 2 + 0.1 / (−0.6) ≈ 1.833.
    EXPECT_FLOAT_EQ (Yin_parabolicInterpolation (&r.yin, 2),
                     2.0f + (0.3f - 0.2f) / (2.0f * (2.0f * 0.1f - 0.3f - 0.2f)));
    EXPECT_EQ (Yin_parabolicInterpolation (&r.yin, 3), 2.0f);   // right edge, s[3] > s[2]
    EXPECT_EQ (Yin_parabolicInterpolation (&r.yin, 0), 1.0f);   // left edge, s[1] < s[0]
}

TEST (Yin, TinyBuffersFindNothing)
{
    // size/2 lags gives at most two, lags 0 and 1, which are never chosen, so every size here
    // returns -1.
    for (const std::int16_t size : { 0, 1, 4, 5 })
    {
        Yin yin {};
        Yin_init (&yin, size, 0.05f);
        yin.sampleRate = rate;
        // Eight samples, so a window of up to 5 is read inside the vector.
        std::vector<float> x (8, 0.5f);
        x[1] = -0.5f;
        EXPECT_EQ (Yin_getPitch (&yin, x.data()), -1.0f) << size;
        Yin_free (&yin);
    }
}

TEST (Yin, CircularBufferMustHoldTheWholeWindow)
{
    YinRecord r;
    boost::circular_buffer<float> shortBuffer (512);
    // With only 510 samples held, the estimator reads past the end of the buffer and gets
    // std::out_of_range.
    for (int i = 0; i < 510; ++i)
        shortBuffer.push_back (0.1f * (float) (i % 7));
    EXPECT_THROW (Yin_getPitch (&r.yin, &shortBuffer), std::out_of_range);

    shortBuffer.push_back (0.0f);   // 511 samples: the newest is never read
    // Re-initialised because the call that threw left the Yin part-way through.
    Yin_init (&r.yin, 512, 0.05f);
    EXPECT_NO_THROW (Yin_getPitch (&r.yin, &shortBuffer));
}

TEST (Yin, EachEstimateNeedsAFreshInit)
{
    auto buffer = ringOf (sineWindow (60, 0.5f));
    YinRecord r;
    const float first = Yin_getPitch (&r.yin, &buffer);
    // Without Yin_init the differences left by the first estimate feed the second, so its answer
    // differs.
    const float withoutInit = Yin_getPitch (&r.yin, &buffer);
    Yin_init (&r.yin, 512, 0.05f);
    const float withInit = Yin_getPitch (&r.yin, &buffer);
    EXPECT_EQ (first, withInit);
    EXPECT_NE (first, withoutInit);
}

TEST (Yin, ReinitialisingKeepsOneBuffer)
{
    YinRecord r;
    float* const held = r.yin.differences;
    // A thousand re-inits must keep the same differences array, zero all 256 lags and keep the
    // sizes.
    for (int i = 0; i < 1000; ++i)
        Yin_init (&r.yin, 512, 0.05f);
    EXPECT_EQ (r.yin.differences, held);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ (r.yin.differences[i], 0.0f);
    EXPECT_EQ (r.yin.lagCount, 256);
    EXPECT_EQ (r.yin.bufferSize, 512);
}
}

namespace
{
// The estimate stops computing lags once its answer is settled; it must give
// exactly what the four steps give when every lag is computed.
TEST (Yin, EstimateEqualsTheFourStepsToTheBit)
{
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    std::vector<std::vector<float>> windows;
    // Periods from 2.5 samples, each 7% longer, up to below 260: 69 windows spanning the whole lag
    // range.
    for (double period = 2.5; period < 260.0; period *= 1.07)
        windows.push_back (sineWindow (period, 0.5f));
    for (int k = 0; k < 20; ++k)
    {
        // Twenty sines of period 20 to 229 with noise growing from none to 0.3·19/20.
        auto x = sineWindow (20.0 + 11.0 * k, 0.4f);
        for (auto& v : x)
            v += noise (random) * (float) k / 20.0f;
        windows.push_back (x);
    }
    windows.push_back (std::vector<float> (512, 0.0f));
    // No dip anywhere, or one only in late lags, at any scale: where blocks
    // of lags are passed by on partial sums, and where that must not happen.
    for (const float scale : { 1.0e-19f, 1.0e-6f, 0.3f, 1.0f, 1.0e17f, 1.0e19f })
    {
        std::vector<float> x (512);
        for (auto& v : x)
            v = noise (random) * scale;
        windows.push_back (x);
        // A period of 230 puts the only dip near the last of the 256 lags.
        auto late = sineWindow (230.0, 0.5f * scale);
        for (size_t i = 0; i < late.size(); ++i)
            late[i] += x[i] * 0.15f;
        windows.push_back (late);
    }
    // Sines in noise from clearly pitched to pitchless, many draws each: the
    // windows whose lowest normalised value lies near the threshold, where
    // a bound that claimed too much would change the answer.
    for (int k = 0; k < 400; ++k)
    {
        // Periods from 9 to about 252 samples, each with noise of 0.02 to 0.416 standard
        // deviation, repeating every 100 draws.
        auto x = sineWindow (9.0 + 0.61 * k, 0.2f);
        for (auto& v : x)
            v += noise (random) * (0.02f + 0.004f * (float) (k % 100));
        windows.push_back (x);
    }

    const auto compareAll = [&]
    {
        for (size_t w = 0; w < windows.size(); ++w)
        {
            YinRecord lazy, full;
            // Yin_getPitch runs the early-stopping path; the full record below runs each of the
            // four steps over every lag.
            const float pitch = Yin_getPitch (&lazy.yin, windows[w].data());

            Yin_difference (&full.yin, windows[w].data());
            Yin_cumulativeMeanNormalizedDifference (&full.yin);
            const auto tau = Yin_absoluteThreshold (&full.yin);
            // Rate over the interpolated lag, or -1 when no lag passes, as Yin_getPitch reports.
            const float expected = tau == -1 ? -1.0f : (float) rate / Yin_parabolicInterpolation (&full.yin, tau);

            // memcmp compares the float's bits, so the two must match to the last bit; even two
            // NaNs would have to share their bits.
            EXPECT_EQ (std::memcmp (&pitch, &expected, sizeof (float)), 0)
                << "window " << w << ": " << pitch << " vs " << expected;
            EXPECT_EQ (Yin_getProbability (&lazy.yin), Yin_getProbability (&full.yin)) << "window " << w;
        }
    };
    forEachCpuLevel (compareAll);
}
}
