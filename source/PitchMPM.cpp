#include "PitchMPM.h"

#include <cmath>
#include <limits>

namespace
{
    // The FFT size: twice the window, rounded up to a power of two.
    std::uint64_t fftSizeFor (std::int64_t window)
    {
        std::uint64_t size = 1;
        while (size < 2 * static_cast<std::uint64_t> (std::max<std::int64_t> (window, 1)))
            size *= 2;
        return size;
    }

    // Sum of squares in four interleaved partial sums, so the additions do
    // not wait on one another (the order only moves the last bits, far inside
    // the margin the caller allows).
    double sumOfSquares (const float* x, std::size_t count)
    {
        double partial[4] = {};
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
            for (std::size_t k = 0; k < 4; ++k)
                partial[k] += (double) x[i + k] * (double) x[i + k];
        for (; i < count; ++i)
            partial[0] += (double) x[i] * (double) x[i];
        return (partial[0] + partial[1]) + (partial[2] + partial[3]);
    }

    double windowEnergy (const boost::circular_buffer<float>& buffer)
    {
        return sumOfSquares (buffer.array_one().first, buffer.array_one().second)
             + sumOfSquares (buffer.array_two().first, buffer.array_two().second);
    }
}

PitchMPM::PitchMPM (std::int64_t size, float rate)
    : bufferSize (size),
      sampleRate (rate),
      fftSize (fftSizeFor (size)),
      fft (fftSize),
      autocorrelation (fft.samples())
{
    keyMaxima.reserve (fftSize);
    estimates.reserve (fftSize);
}

void PitchMPM::computeAutocorrelation (const boost::circular_buffer<float>& buffer)
{
    // The window, oldest first, zero-padded to the FFT size: the padding keeps
    // the circular autocorrelation free of wrap-around for lags below the window.
    float* x = fft.samples();
    const auto first = buffer.array_one();
    const auto second = buffer.array_two();
    const std::size_t a = std::min<std::size_t> (first.second, fftSize);
    const std::size_t b = std::min<std::size_t> (second.second, fftSize - a);
    std::copy (first.first, first.first + a, x);
    std::copy (second.first, second.first + b, x + a);
    std::fill (x + a + b, x + fftSize, 0.0f);

    fft.forward();

    // Power spectrum: each bin times its conjugate.
    float* bins = fft.bins();
    for (std::size_t bin = 0; bin <= fftSize / 2; ++bin)
    {
        const float re = bins[2 * bin];
        const float im = bins[2 * bin + 1];
        bins[2 * bin] = re * re + im * im;
        bins[2 * bin + 1] = 0.0f;
    }

    fft.inverse();
}

void PitchMPM::findKeyMaxima()
{
    const auto& r = autocorrelation;
    const int n = static_cast<int> (fftSize);
    keyMaxima.clear();

    // Skip the lag-0 lobe (bounded to a third of the range) and the
    // non-positive stretch after it.
    int pos = 0;
    while (pos < (n - 1) / 3 && r[(size_t) pos] > 0.0f)
        ++pos;
    while (pos < n - 1 && r[(size_t) pos] <= 0.0f)
        ++pos;
    if (pos == 0)
        pos = 1;

    // The highest local maximum of each positive stretch.
    int current = 0;
    while (pos < n - 1)
    {
        const float value = r[(size_t) pos];
        if (value > r[(size_t) pos - 1] && value >= r[(size_t) pos + 1]
            && (current == 0 || value > r[(size_t) current]))
            current = pos;

        ++pos;

        if (pos < n - 1 && r[(size_t) pos] <= 0.0f)
        {
            if (current > 0)
            {
                keyMaxima.push_back (current);
                current = 0;
            }
            while (pos < n - 1 && r[(size_t) pos] <= 0.0f)
                ++pos;
        }
    }

    if (current > 0)
        keyMaxima.push_back (current);
}

float PitchMPM::getPitch (const boost::circular_buffer<float>* buffer)
{
    // No lag's autocorrelation can exceed the window's energy (lag 0), so a
    // window with less energy than the smallest usable key maximum cannot
    // yield a pitch: skip the two FFTs. The margin keeps this exact despite
    // the FFT's rounding.
    if (windowEnergy (*buffer) < 0.98 * (double) minimumKeyMaximum)
        return -1.0f;

    computeAutocorrelation (*buffer);
    findKeyMaxima();

    if (keyMaxima.empty())
        return -1.0f;

    estimates.clear();
    float highestValue = std::numeric_limits<float>::lowest();

    for (const int p : keyMaxima)
    {
        const float s1 = autocorrelation[(size_t) p];
        if (s1 > highestValue)
            highestValue = s1;

        if (s1 > minimumKeyMaximum)
        {
            const float s0 = autocorrelation[(size_t) p - 1];
            const float s2 = autocorrelation[(size_t) p + 1];
            const float a = s0 + s2 - 2.0f * s1;

            Estimate estimate { static_cast<float> (p), s1 };
            if (a != 0.0f)
            {
                estimate.lag = static_cast<float> (p) + (s0 - s2) / (2.0f * a);
                estimate.value = s1 - (s0 - s2) * (s0 - s2) / (8.0f * a);
            }

            estimates.push_back (estimate);
            if (estimate.value > highestValue)
                highestValue = estimate.value;
        }
    }

    if (estimates.empty())
        return -1.0f;

    const auto cutoff = static_cast<float> (static_cast<double> (highestValue) * cutoffFraction);
    float period = 0.0f;
    for (const auto& estimate : estimates)
    {
        if (estimate.value >= cutoff)
        {
            period = estimate.lag;
            break;
        }
    }

    if (! (period > 0.0f))
        return -1.0f;

    const float pitch = sampleRate / period;
    return pitch > lowestPitchHz && std::isfinite (pitch) ? pitch : -1.0f;
}
