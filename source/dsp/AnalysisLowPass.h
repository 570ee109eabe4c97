#pragma once

#include "dsp/AnalysisRate.h"

#include <juce_dsp/juce_dsp.h>

namespace kelvo
{
// The analysis low-pass: JUCE's state-variable filter, its coefficients and
// its arithmetic in the same order, so the output is the same to the bit.
// JUCE's per-sample call keeps the two state values in the object and stores
// them after every sample; the recursion then waits on memory each sample
// and became the slowest part of a chunk. Here a whole chunk runs with the
// state in locals.
class AnalysisLowPass
{
public:
    using Parameters = juce::dsp::StateVariableFilter::Parameters<float>;

    void setCutOff (double sampleRate, float frequency, float resonance) noexcept
    {
        parameters.type = Parameters::Type::lowPass;
        parameters.setCutOffFrequency (sampleRate, frequency, resonance);
        reset();
    }

    // The analysis's own setting: the cut-off for the analysis rate, Q 1/sqrt(2).
    void setForAnalysisRate (int analysisRate) noexcept
    {
        setCutOff (analysisRate, analysisCutoffHz (analysisRate),
                   static_cast<float> (1.0 / juce::MathConstants<double>::sqrt2));
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    const Parameters& getParameters() const noexcept { return parameters; }

    // in and out may be the same.
    // Scalar on purpose: packing the two states into one vector register (as
    // the vectoriser likes to) puts shuffles on the recursion's critical path.
#if defined(__GNUC__) && ! defined(__clang__)
    __attribute__ ((optimize ("no-tree-slp-vectorize")))
#endif
    void process (const float* in, float* out, int length) noexcept
    {
        const float g = parameters.g, h = parameters.h, R2 = parameters.R2;
        float state1 = s1, state2 = s2;
        for (int i = 0; i < length; ++i)
        {
            const float highPass = (in[i] - state1 * R2 - state1 * g - state2) * h;
            const float bandPass = highPass * g + state1;
            state1 = highPass * g + bandPass;
            const float lowPass = bandPass * g + state2;
            state2 = bandPass * g + lowPass;
            out[i] = lowPass;
        }
        s1 = state1;
        s2 = state2;
    }

private:
    Parameters parameters;
    float s1 = 0.0f, s2 = 0.0f;
};
}
