#include "transcribe/Downsampler.h"

#include <algorithm>
#include <cmath>

namespace kelvo::transcribe
{
int downsamplingFactorFor (double fileRate)
{
    constexpr double lowestAnalysisRate = 22050.0;
    return std::max (1, (int) std::floor (fileRate / lowestAnalysisRate + 1.0e-9));
}

Downsampler::Downsampler (int factor)
    : step (std::max (1, factor)),
      half (step == 1 ? 0 : 16 * step)
{
    taps.resize (2 * (size_t) half + 1);
    const double cutoff = 0.45 / step;   // of the input rate
    double sum = 0.0;
    for (int k = -half; k <= half; ++k)
    {
        const double pi = 3.14159265358979323846;
        const double x = 2.0 * cutoff * k;
        const double sinc = k == 0 ? 1.0 : std::sin (pi * x) / (pi * x);
        // Blackman: about 75 dB down past the transition band.
        const double w = 0.42 + 0.5 * std::cos (pi * k / (half + 1)) + 0.08 * std::cos (2.0 * pi * k / (half + 1));
        const int index = k + half;
        taps[(size_t) index] = (float) (sinc * w);
        sum += sinc * w;
    }
    for (auto& t : taps)
        t = (float) (t / sum);
    taps.resize ((taps.size() + 7) / 8 * 8, 0.0f);
    // Output 0 looks `half` samples before the start: silence.
    input.assign ((size_t) half, 0.0f);
    consumed = -half;
}

void Downsampler::push (const float* samples, int count, std::vector<float>& out)
{
    if (count <= 0)
        return;
    input.insert (input.end(), samples, samples + count);
    received += count;
    emitReady (out, false);
}

void Downsampler::finish (std::vector<float>& out)
{
    input.insert (input.end(), taps.size(), 0.0f);
    emitReady (out, true);
}

void Downsampler::emitReady (std::vector<float>& out, bool flushing)
{
    // Output j is centred on input j * step and reads the taps' length from
    // `half` before it (the padding taps read zeros' worth of the input).
    const long long available = consumed + (long long) input.size();
    for (;;)
    {
        const long long centre = nextOutput * step;
        if (centre - half + (long long) taps.size() > available || (flushing && centre >= received))
            break;
        const float* x = input.data() + (centre - half - consumed);
        // Eight running sums the compiler can keep in one vector register
        // (a single sum is a chain it may not reorder); the taps are padded
        // with zeros to a multiple of eight.
        float sums[8] = {};
        for (size_t k = 0; k < taps.size(); k += 8)
            for (size_t j = 0; j < 8; ++j)
                sums[j] += taps[k + j] * x[k + j];
        out.push_back (((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7])));
        ++nextOutput;
    }
    // Keep only what the next output still needs.
    const long long keepFrom = std::min (available, nextOutput * step - half);
    if (keepFrom > consumed)
    {
        input.erase (input.begin(), input.begin() + (keepFrom - consumed));
        consumed = keepFrom;
    }
}
}
