#pragma once

namespace kelvo
{
// How a host rate maps onto the analysis: every `step`-th host sample is an
// analysis sample, so the analysis runs at hostRate / step (`analysisRate`).
// The nominal rate is 12000 Hz for multiples of 48 kHz and 11025 Hz otherwise;
// the step is the whole number of host samples per nominal-rate sample, and
// the analysis rate is what that step really gives, so pitches stay right at
// rates such as 32 or 64 kHz that are no whole multiple of the nominal rate.
struct AnalysisSetup
{
    int step = 1;
    int analysisRate = 11025;
};

AnalysisSetup chooseAnalysisSetup (double hostRate);

// Low-pass cut-off for the analysis filter: 1500 Hz, kept below Nyquist for
// (unrealistically) low analysis rates so the filter stays stable.
float analysisCutoffHz (int analysisRate);
}
