#include "dsp/PitchMPM.h"

#include "dsp/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

namespace kelvo
{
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
    positive.resize (fftSize / 64 + 1);
    peak.resize (fftSize / 64 + 1);
    keyMaxima.resize (fftSize);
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

namespace
{
    // Marks the lag bits a group at a time, from lag 0 while whole groups
    // fit; groups never straddle a 64-bit word (64 is a multiple of the
    // group). Says how far it got: positive bits for lags [0, positivesTo),
    // peak bits for [peaksFrom, peaksTo), where both neighbours fall inside
    // the array; the caller marks the rest one lag at a time.
    struct MarkedRange
    {
        int positivesTo = 0;
        int peaksFrom = 0, peaksTo = 0;
    };

    inline void markBits (std::uint64_t* bits, int at, std::uint64_t pattern)
    {
        bits[(size_t) at >> 6] |= pattern << (at & 63);
    }

    __attribute__ ((target ("avx512f"))) MarkedRange markGroupsAvx512 (const float* r, int n, std::uint64_t* positive,
                                                                       std::uint64_t* peak)
    {
        MarkedRange range { 0, n, n };
        const __m512 zero = _mm512_setzero_ps();
        int p = 0;
        for (; p + 16 <= n; p += 16)
        {
            const __m512 value = _mm512_loadu_ps (r + p);
            const auto positiveLanes = static_cast<std::uint64_t> (_mm512_cmp_ps_mask (value, zero, _CMP_GT_OQ));
            markBits (positive, p, positiveLanes);
            if (p >= 16 && p + 17 <= n)
            {
                const auto higher = _mm512_cmp_ps_mask (value, _mm512_loadu_ps (r + p - 1), _CMP_GT_OQ)
                                    & _mm512_cmp_ps_mask (value, _mm512_loadu_ps (r + p + 1), _CMP_GE_OQ);
                markBits (peak, p, positiveLanes & static_cast<std::uint64_t> (higher));
                range.peaksFrom = std::min (range.peaksFrom, p);
                range.peaksTo = p + 16;
            }
        }
        range.positivesTo = p;
        return range;
    }

    MarkedRange markGroupsSse (const float* r, int n, std::uint64_t* positive, std::uint64_t* peak)
    {
        MarkedRange range { 0, n, n };
        int p = 0;
#if defined(__SSE2__)
        const __m128 zero = _mm_setzero_ps();
        for (; p + 4 <= n; p += 4)
        {
            const __m128 value = _mm_loadu_ps (r + p);
            const auto positiveLanes = static_cast<std::uint64_t> (_mm_movemask_ps (_mm_cmpgt_ps (value, zero)));
            markBits (positive, p, positiveLanes);
            if (p >= 4 && p + 5 <= n)
            {
                const __m128 higher = _mm_and_ps (_mm_cmpgt_ps (value, _mm_loadu_ps (r + p - 1)),
                                                  _mm_cmpge_ps (value, _mm_loadu_ps (r + p + 1)));
                markBits (peak, p, positiveLanes & static_cast<std::uint64_t> (_mm_movemask_ps (higher)));
                range.peaksFrom = std::min (range.peaksFrom, p);
                range.peaksTo = p + 4;
            }
        }
#endif
        range.positivesTo = p;
        return range;
    }

    using MarkGroupsFunction = MarkedRange (*) (const float*, int, std::uint64_t*, std::uint64_t*);
    MarkedRange markGroups (const float* r, int n, std::uint64_t* positive, std::uint64_t* peak)
    {
        return forCpu<MarkGroupsFunction> (markGroupsAvx512, markGroupsSse, markGroupsSse) (r, n, positive, peak);
    }
}

void PitchMPM::markPositivesAndPeaks()
{
    // Bit masks of the whole autocorrelation, so that the walk below visits
    // only the candidates instead of branching on every lag: on noise those
    // branches go either way at random and cost more than the FFTs.
    const float* r = autocorrelation;
    const int n = static_cast<int> (fftSize);
    std::fill (positive.begin(), positive.end(), 0);
    std::fill (peak.begin(), peak.end(), 0);

    const auto isPeak = [r] (int lag) { return r[lag] > 0.0f && r[lag] > r[lag - 1] && r[lag] >= r[lag + 1]; };

    const auto marked = markGroups (r, n, positive.data(), peak.data());
    for (int p = marked.positivesTo; p < n; ++p)
        markBits (positive.data(), p, r[p] > 0.0f ? 1u : 0u);

    // Lag 0 and lag n - 1 have one neighbour each and are never peaks.
    for (int lag = 1; lag < std::min (marked.peaksFrom, n - 1); ++lag)
        markBits (peak.data(), lag, isPeak (lag) ? 1u : 0u);
    for (int lag = std::max (1, marked.peaksTo); lag < n - 1; ++lag)
        markBits (peak.data(), lag, isPeak (lag) ? 1u : 0u);
}

void PitchMPM::findKeyMaxima()
{
    const auto& r = autocorrelation;
    const int n = static_cast<int> (fftSize);
    keyMaximaCount = 0;

    // Skip the lag-0 lobe (bounded to a third of the range) and the
    // non-positive stretch after it.
    int pos = 0;
    while (pos < (n - 1) / 3 && r[(size_t) pos] > 0.0f)
        ++pos;
    while (pos < n - 1 && r[(size_t) pos] <= 0.0f)
        ++pos;
    if (pos == 0)
        pos = 1;

    markPositivesAndPeaks();

    // The highest local maximum (the first, among equals) of each stretch of
    // positive values: two candidates share a stretch when the same
    // non-positive lag is the last one before each. Written without
    // branches on the values.
    const auto highestBit = [] (std::uint64_t bits) { return 63 - __builtin_clzll (bits); };   // bits != 0
    int lastNonPositiveBeforeWord = -1;
    int current = 0, currentStretch = -2;
    float currentValue = 0.0f;
    const int words = (n - 1) / 64 + 1;
    for (int w = 0; w < words; ++w)
    {
        const int first = w * 64;
        std::uint64_t candidates = peak[(size_t) w];
        if (pos > first)
            candidates &= pos - first >= 64 ? 0 : ~std::uint64_t (0) << (pos - first);
        std::uint64_t nonPositive = ~positive[(size_t) w];
        if (n - first < 64)
            nonPositive &= (std::uint64_t (1) << (n - first)) - 1;

        while (candidates != 0)
        {
            const int bit = __builtin_ctzll (candidates);
            candidates &= candidates - 1;
            const int lag = first + bit;
            const std::uint64_t nonPositiveBelow = nonPositive & ((std::uint64_t (1) << bit) - 1);
            const int stretch =
                nonPositiveBelow != 0 ? first + highestBit (nonPositiveBelow) : lastNonPositiveBeforeWord;
            const float value = r[(size_t) lag];

            const bool newStretch = stretch != currentStretch;
            keyMaxima[(size_t) keyMaximaCount] = current;
            keyMaximaCount += (newStretch && current > 0) ? 1 : 0;
            const bool take = newStretch || value > currentValue;
            current = take ? lag : current;
            currentValue = take ? value : currentValue;
            currentStretch = stretch;
        }
        if (nonPositive != 0)
            lastNonPositiveBeforeWord = first + highestBit (nonPositive);
    }

    if (current > 0)
        keyMaxima[(size_t) keyMaximaCount++] = current;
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

    if (keyMaximaCount == 0)
        return -1.0f;

    estimates.clear();
    float highestValue = std::numeric_limits<float>::lowest();

    for (int k = 0; k < keyMaximaCount; ++k)
    {
        const int p = keyMaxima[(size_t) k];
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
}
