/*
 * Checks how the analysis chain is set up from a host rate. chooseAnalysisSetup picks a whole
 * decimation step and the rate that step gives, the analysis low-pass is set for that rate, and
 * stepsForChunk rescales a step count to a chunk size. A further test checks that the chunked
 * low-pass gives bit-identical output to JUCE's state-variable filter. Parameterised rows are
 * named from their host rate, so a failure says which one broke.
 */
#include "CaseName.h"
#include "SignalBuilder.h"
#include "dsp/AnalysisLowPass.h"
#include "dsp/AnalysisRate.h"
#include "dsp/NoteEngine.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// One row: a host rate with the step and the analysis rate expected for it.
struct RateCase
{
    double hostRate;
    int step;
    int analysisRate;
};

class AnalysisSetupTest : public ::testing::TestWithParam<RateCase>
{};

// Every analysis sample is step host samples from the last, so the analysis
// rate must be hostRate / step: 44.1 and 48 kHz multiples keep 11025 and
// 12000 Hz; 24, 32 and 64 kHz get the rate their whole step really yields.
TEST_P (AnalysisSetupTest, StepAndRateMatchTheHostRate)
{
    const auto c = GetParam();
    const auto setup = kelvo::chooseAnalysisSetup (c.hostRate);
    EXPECT_EQ (setup.step, c.step);
    EXPECT_EQ (setup.analysisRate, c.analysisRate);
}

// Examples: 384000 / 32 = 12000 and 32000 / 2 = 16000. 44100.4 still gives step 4 and 11025, so
// the analysis rate stays a whole number. Rows are named by caseName, so -48000 becomes
// minus48000Hz.
INSTANTIATE_TEST_SUITE_P (HostRates, AnalysisSetupTest,
                          ::testing::Values (RateCase { 44100, 4, 11025 }, RateCase { 48000, 4, 12000 },
                                             RateCase { 88200, 8, 11025 }, RateCase { 96000, 8, 12000 },
                                             RateCase { 176400, 16, 11025 }, RateCase { 192000, 16, 12000 },
                                             RateCase { 384000, 32, 12000 }, RateCase { 22050, 2, 11025 },
                                             RateCase { 24000, 2, 12000 }, RateCase { 32000, 2, 16000 },
                                             RateCase { 64000, 5, 12800 }, RateCase { 8000, 1, 8000 },
                                             RateCase { 11025, 1, 11025 }, RateCase { 44100.4, 4, 11025 },
                                             // Nonsense rates fall back to the plain 11025 Hz analysis, step 1.
                                             RateCase { 0, 1, 11025 }, RateCase { -48000, 1, 11025 },
                                             RateCase { std::numeric_limits<double>::quiet_NaN(), 1, 11025 }),
                          [] (const auto& row) { return caseName (row.param.hostRate, "Hz"); });

// The expected g, R2 and h of the state-variable filter for a host rate.
struct FilterCase
{
    double hostRate;
    float g, r2, h;
};

class FilterCoefficientTest : public ::testing::TestWithParam<FilterCase>
{};

// The analysis filter as the engine sets it for a host rate.
kelvo::AnalysisLowPass::Parameters filterFor (double hostRate)
{
    kelvo::AnalysisLowPass filter;
    filter.setForAnalysisRate (kelvo::chooseAnalysisSetup (hostRate).analysisRate);
    return filter.getParameters();
}

TEST_P (FilterCoefficientTest, LowPassAt1500HzForTheAnalysisRate)
{
    const auto c = GetParam();
    const auto p = filterFor (c.hostRate);
    EXPECT_FLOAT_EQ (p.g, c.g);
    EXPECT_FLOAT_EQ (p.R2, c.r2);
    EXPECT_FLOAT_EQ (p.h, c.h);
    EXPECT_EQ (p.type, juce::dsp::StateVariableFilter::Parameters<float>::Type::lowPass);
}

// Each row follows g = tan(π·1500/rate), R2 = 1/Q with Q = 1/√2, and h = 1/(1 + R2·g + g²). At
// 12000 Hz, g = tan(π/8) ≈ 0.41421 and h ≈ 1/1.7574 ≈ 0.56904. 48 and 96 kHz share values because
// both analyse at 12000 Hz.
INSTANTIATE_TEST_SUITE_P (AnalysisRates, FilterCoefficientTest,
                          ::testing::Values (FilterCase { 48000, 0.41421357f, 1.4142135f, 0.56903559f },
                                             FilterCase { 96000, 0.41421357f, 1.4142135f, 0.56903559f },
                                             FilterCase { 44100, 0.45551118f, 1.4142135f, 0.54004997f },
                                             FilterCase { 88200, 0.45551118f, 1.4142135f, 0.54004997f }),
                          [] (const auto& row) { return std::to_string ((int) row.param.hostRate); });

TEST (FilterCoefficients, StayStableAtAbsurdlyLowRates)
{
    const auto p = filterFor (2000.0);   // 1500 Hz would be above Nyquist
    // At this rate π·1500/2000 is past π/2, where tan turns negative. A positive g and a finite h
    // show that the cut-off used is not 1500 Hz unchanged.
    EXPECT_GT (p.g, 0.0f);
    EXPECT_TRUE (std::isfinite (p.h));
}

TEST (StepsForBuffer, RescalesChunksOf256)
{
    // Steps scale by 256/chunk: 5·256/128 = 10, and 5·256/75 ≈ 17.07 gives 17.
    EXPECT_EQ (kelvo::stepsForChunk (5, 256), 5);
    EXPECT_EQ (kelvo::stepsForChunk (5, 128), 10);
    EXPECT_EQ (kelvo::stepsForChunk (40, 128), 80);
    EXPECT_EQ (kelvo::stepsForChunk (40, 1), 10240);
    EXPECT_EQ (kelvo::stepsForChunk (5, 75), 17);
}
}

namespace
{
// The chunk-at-a-time low-pass gives JUCE's state-variable filter's output
// to the bit, across chunk boundaries and after a reset.
TEST (AnalysisLowPassFilter, MatchesJuceStateVariableFilterToTheBit)
{
    kelvo::AnalysisLowPass ours;
    // Cut-off 1500 Hz at 11025 Hz with resonance 1/√2, the same values the coefficient rows
    // expect.
    ours.setCutOff (11025.0, 1500.0f, (float) (1.0 / juce::MathConstants<double>::sqrt2));
    // JUCE marks this filter deprecated; the macros keep that warning out of the build.
    JUCE_BEGIN_IGNORE_DEPRECATION_WARNINGS
    juce::dsp::StateVariableFilter::Filter<float> reference;
    JUCE_END_IGNORE_DEPRECATION_WARNINGS
    *reference.parameters = ours.getParameters();
    reference.parameters->type = kelvo::AnalysisLowPass::Parameters::Type::lowPass;

    // A noisy 220 Hz tone, then a 1900 Hz tone above the cut-off: 5513 + 2205 = 7718 samples. The
    // loop checks only whole 128-sample chunks (60 of them), leaving 38 samples unchecked.
    const auto input = SignalBuilder (11025.0).noisyTone (220.0, 0.5, 0.6f, 0.4f, 3).tone (1900.0, 0.2).samples;
    std::vector<float> chunk (128);
    for (size_t start = 0, chunkIndex = 0; start + 128 <= input.size(); start += 128, ++chunkIndex)
    {
        // Both filters are reset mid-stream, at sample 2560, so clearing state must match too.
        if (chunkIndex == 20)
        {
            ours.reset();
            reference.reset();
        }
        ours.process (input.data() + start, chunk.data(), 128);
        for (size_t i = 0; i < 128; ++i)
        {
            const float expected = reference.processSample (input[start + i]);
            // memcmp compares bit patterns, so 0.0 against -0.0, or two different NaNs, would fail
            // where == would not.
            ASSERT_EQ (std::memcmp (&chunk[i], &expected, sizeof (float)), 0) << "sample " << start + i;
        }
    }
}
}
