#include "transcribe/PitchCandidates.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo::transcribe
{
namespace
{
    double noteFrequency (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

    std::size_t nextPowerOfTwo (int n)
    {
        std::size_t size = 1;
        while (size < (std::size_t) n)
            size <<= 1;
        return size;
    }

    // The paper's prior: 100 thresholds 0.01 .. 1.00 weighted by a beta
    // distribution with shape (2, 18), mean 0.1 (YIN's own usual threshold).
    std::vector<double> cumulativeThresholdPrior()
    {
        std::vector<double> cumulative (101, 0.0);
        double total = 0.0;
        for (int k = 1; k <= 100; ++k)
        {
            const double s = k / 100.0;
            total += s * std::pow (1.0 - s, 17.0);
            cumulative[(size_t) k] = total;
        }
        for (auto& c : cumulative)
            c /= total;
        return cumulative;
    }

    // Where no dip lies below a threshold, the lowest dip still gets this
    // share of that threshold's weight: a pitch is rarely absent just
    // because the signal is rough.
    constexpr double noDipShare = 0.01;
}

FrameLayout frameLayoutFor (double analysisRate)
{
    FrameLayout layout {};
    layout.rate = analysisRate;
    layout.hop = std::max (1, (int) std::lround (analysisRate * 0.0058));
    layout.window = std::max (8, (int) std::lround (analysisRate * 0.0232));
    // Half a semitone either side of the range, so its ends still have dips
    // with neighbours to interpolate between.
    layout.minLag = std::max (2, (int) std::floor (analysisRate / noteFrequency (highestNote + 0.5)));
    layout.maxLag = std::max (layout.minLag + 2, (int) std::ceil (analysisRate / noteFrequency (lowestNote - 0.5)));
    return layout;
}

PitchCandidateAnalyser::PitchCandidateAnalyser (const FrameLayout& frameLayout)
    : layout (frameLayout),
      fft (nextPowerOfTwo (frameLayout.frameLength())),
      windowSpectrum (fft.size() + 2),
      normalised ((size_t) frameLayout.maxLag + 1),
      thresholdMass (cumulativeThresholdPrior())
{}

void PitchCandidateAnalyser::differenceFunction (const float* frame)
{
    const int n = (int) fft.size();
    const int window = layout.window;
    const int maxLag = layout.maxLag;

    // r(lag) = sum over j < window of x[j] x[j + lag], as the inverse
    // transform of conj (X_window) * X_frame: two forward transforms and
    // one inverse instead of window * maxLag products.
    float* samples = fft.samples();
    std::copy (frame, frame + window, samples);
    std::fill (samples + window, samples + n, 0.0f);
    fft.forward();
    std::copy (fft.bins(), fft.bins() + n + 2, windowSpectrum.begin());

    std::copy (frame, frame + layout.frameLength(), samples);
    std::fill (samples + layout.frameLength(), samples + n, 0.0f);
    fft.forward();
    float* bins = fft.bins();
    for (size_t re = 0; re <= (size_t) n; re += 2)
    {
        const float ar = windowSpectrum[re], ai = windowSpectrum[re + 1];
        const float br = bins[re], bi = bins[re + 1];
        bins[re] = ar * br + ai * bi;
        bins[re + 1] = ar * bi - ai * br;
    }
    fft.inverse();
    const float* r = fft.samples();

    // d(lag) = e(0) + e(lag) - 2 r(lag), e(lag) the energy of the window
    // starting at lag, kept as a running sum; then YIN's normalisation.
    double e0 = 0.0;
    for (int j = 0; j < window; ++j)
        e0 += (double) frame[j] * frame[j];
    double eLag = e0;
    double runningSum = 0.0;
    normalised[0] = 1.0f;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        eLag += (double) frame[lag + window - 1] * frame[lag + window - 1] - (double) frame[lag - 1] * frame[lag - 1];
        const double d = std::max (0.0, e0 + eLag - 2.0 * (double) r[lag]);
        runningSum += d;
        normalised[(size_t) lag] = runningSum > 0.0 ? (float) (d * lag / runningSum) : 1.0f;
    }
}

void PitchCandidateAnalyser::addCandidates (PitchFrame& result) const
{
    const auto massAtOrBelow = [this] (double value)
    {
        if (value >= 1.0)
            return 1.0;
        return thresholdMass[(size_t) std::clamp ((int) std::floor (value * 100.0 + 1.0e-9), 0, 100)];
    };

    struct Dip
    {
        int lag;
        double mass;
    };
    std::array<Dip, 64> dips {};
    int dipCount = 0;
    double lowestSoFar = std::numeric_limits<double>::infinity();
    int lowestLag = -1;

    // Each threshold picks the first dip below it, so a dip takes the weight
    // of the thresholds between its value and the lowest dip before it.
    for (int lag = layout.minLag; lag < layout.maxLag; ++lag)
    {
        const float v = normalised[(size_t) lag];
        if (! (v < normalised[(size_t) lag - 1] && v <= normalised[(size_t) lag + 1]) || v >= lowestSoFar)
            continue;
        const double mass = (lowestSoFar == std::numeric_limits<double>::infinity() ? 1.0 : massAtOrBelow (lowestSoFar))
                            - massAtOrBelow (v);
        lowestSoFar = v;
        lowestLag = lag;
        if (dipCount < (int) dips.size())
            dips[(size_t) dipCount++] = { lag, mass };
    }
    if (lowestLag < 0)
        return;
    result.aperiodicity = (float) lowestSoFar;
    // The thresholds no dip lies below.
    for (int i = 0; i < dipCount; ++i)
        if (dips[(size_t) i].lag == lowestLag)
            dips[(size_t) i].mass += noDipShare * massAtOrBelow (lowestSoFar);

    std::stable_sort (dips.begin(), dips.begin() + dipCount,
                      [] (const Dip& a, const Dip& b) { return a.mass > b.mass; });
    for (int i = 0; i < dipCount && result.count < PitchFrame::maxCandidates; ++i)
    {
        const auto& dip = dips[(size_t) i];
        if (dip.mass <= 0.0)
            break;
        const float before = normalised[(size_t) dip.lag - 1], at = normalised[(size_t) dip.lag],
                    after = normalised[(size_t) dip.lag + 1];
        const float curvature = before - 2.0f * at + after;
        const float shift = curvature > 0.0f ? std::clamp (0.5f * (before - after) / curvature, -1.0f, 1.0f) : 0.0f;
        const double frequency = layout.rate / ((double) dip.lag + (double) shift);
        result.candidates[result.count++] = { (float) (69.0 + 12.0 * std::log2 (frequency / 440.0)), (float) dip.mass };
    }
}

PitchFrame PitchCandidateAnalyser::analyse (const float* frame)
{
    PitchFrame result;
    const int centreStart = layout.lead() - layout.window / 2;
    double energy = 0.0;
    for (int j = 0; j < layout.window; ++j)
        energy += (double) frame[centreStart + j] * frame[centreStart + j];
    const double rms = std::sqrt (energy / layout.window);
    result.levelDb = rms > 1.0e-7 ? (float) (20.0 * std::log10 (rms)) : -140.0f;
    double hopEnergy = 0.0;
    for (int j = layout.lead() - layout.hop / 2, end = j + layout.hop; j < end; ++j)
        hopEnergy += (double) frame[j] * frame[j];
    result.hopPower = (float) (hopEnergy / layout.hop);

    differenceFunction (frame);
    addCandidates (result);
    return result;
}
}
