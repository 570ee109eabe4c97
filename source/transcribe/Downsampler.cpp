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
    : step (std::max (1, factor)), half (step == 1 ? 0 : 16 * step)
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
    input.insert (input.end(), (size_t) half, 0.0f);
    emitReady (out, true);
}

void Downsampler::emitReady (std::vector<float>& out, bool flushing)
{
    // Output j is centred on input j * step and needs inputs up to j * step + half.
    const long long available = consumed + (long long) input.size();
    for (;;)
    {
        const long long centre = nextOutput * step;
        if (centre + half >= available || (flushing && centre >= received))
            break;
        const float* x = input.data() + (centre - half - consumed);
        float acc = 0.0f;
        for (size_t k = 0; k < taps.size(); ++k)
            acc += taps[k] * x[k];
        out.push_back (acc);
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
