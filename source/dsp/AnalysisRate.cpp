/*
 * Maps a host sample rate to a whole decimation step and the analysis rate that step really gives.
 * It also caps the analysis filter's cut-off.
 */
#include "dsp/AnalysisRate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvo
{
AnalysisSetup chooseAnalysisSetup (double hostRate)
{
    // Non-finite or out-of-range rates get the defaults: step 1, rate 11025.
    if (! std::isfinite (hostRate) || hostRate < 1.0 || hostRate > 1.0e7)
        return {};

    const auto truncatedRate = static_cast<std::int64_t> (hostRate);
    const double nominal = (truncatedRate % 48000 == 0) ? 12000.0 : 11025.0;

    AnalysisSetup setup;
    // For example, 32000 gives nominal 11025, step 2 (32000 / 11025 ≈ 2.9, truncated) and rate
    // 16000.
    setup.step = std::max (1, static_cast<int> (hostRate / nominal));
    setup.analysisRate = static_cast<int> (std::lround (hostRate / setup.step));
    return setup;
}

float analysisCutoffHz (int analysisRate) { return std::min (1500.0f, 0.45f * static_cast<float> (analysisRate)); }
}
