#include "dsp/YinFloat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kelvo
{
// The differences buffer is allocated with room behind it for a linear copy
// of the window (2 * lagCount floats), so the wrapped sources are copied once
// per estimate instead of being read through an index check per multiply-add.
namespace
{
    float* windowScratch (Yin* yin) { return yin->differences + yin->lagCount; }

    int windowLength (const Yin* yin) { return 2 * yin->lagCount - 1; }

    // d(tau) += sum over i of (x[i] - x[i + tau])^2, each lag summed in order
    // of i in single precision. Many lags run side by side in vector
    // registers, so every lane keeps its own lag's summation order and the
    // result is bit-identical to the plain double loop (no fused multiply-add:
    // the build uses -ffp-contract=off). The kernel is compiled for AVX-512,
    // AVX2 and baseline x86-64, and the best the CPU has is chosen once when
    // the library loads.
    using Lanes = float __attribute__ ((vector_size (64)));   // 16 floats
    constexpr int lanes = 16;
    constexpr int vectorsPerBlock = 4;
    constexpr int lagsPerBlock = lanes * vectorsPerBlock;

    // Lags [begin, end) only; begin is a multiple of lagsPerBlock, so every
    // lag lands in the same lane and is summed the same way whatever range
    // it is computed in.
    template <int unused>
    inline __attribute__ ((always_inline)) void differenceKernel (float* s, const float* x, int lags, int begin, int end)
    {
        int tau0 = begin;

        for (; tau0 + lagsPerBlock <= end; tau0 += lagsPerBlock)
        {
            Lanes acc[vectorsPerBlock];
            std::memcpy (acc, s + tau0, sizeof (acc));

            for (int i = 0; i < lags; ++i)
            {
                const float xi = x[i];
                const float* shifted = x + i + tau0;
                for (int v = 0; v < vectorsPerBlock; ++v)
                {
                    Lanes window;
                    std::memcpy (&window, shifted + static_cast<std::ptrdiff_t> (v) * lanes, sizeof (window));
                    const Lanes d = xi - window;
                    acc[v] = acc[v] + d * d;
                }
            }

            std::memcpy (s + tau0, acc, sizeof (acc));
        }

        for (int tau = tau0; tau < end; ++tau)
            for (int i = 0; i < lags; ++i)
            {
                const float d = x[i] - x[i + tau];
                s[tau] = s[tau] + d * d;
            }
    }

    __attribute__ ((target ("avx512f"))) void differencesAvx512 (float* s, const float* x, int lags, int begin, int end) { differenceKernel<0> (s, x, lags, begin, end); }
    __attribute__ ((target ("avx2"))) void differencesAvx2 (float* s, const float* x, int lags, int begin, int end) { differenceKernel<1> (s, x, lags, begin, end); }
    void differencesBaseline (float* s, const float* x, int lags, int begin, int end) { differenceKernel<2> (s, x, lags, begin, end); }

    using DifferenceFunction = void (*) (float*, const float*, int, int, int);

    DifferenceFunction chooseDifferenceFunction()
    {
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx512f"))
            return differencesAvx512;
        if (__builtin_cpu_supports ("avx2"))
            return differencesAvx2;
        return differencesBaseline;
    }

    const DifferenceFunction accumulateDifferencesFor = chooseDifferenceFunction();

    void accumulateDifferences (Yin* yin, const float* x, int begin, int end)
    {
        accumulateDifferencesFor (yin->differences, x, yin->lagCount, begin, end);
    }

    // The window x[0] .. x[2 * lagCount - 2] as one contiguous run.
    const float* linearWindow (Yin*, const float* buffer) { return buffer; }

    const float* linearWindow (Yin* yin, RingBuffer* buffer)
    {
        float* x = windowScratch (yin);
        for (int k = 0; k < windowLength (yin); ++k)
        {
            const int index = buffer->start + k;
            x[k] = buffer->data[index < buffer->size ? index : index - buffer->size];
        }
        return x;
    }

    const float* linearWindow (Yin* yin, boost::circular_buffer<float>* buffer)
    {
        const int needed = windowLength (yin);
        if (buffer->size() < static_cast<std::size_t> (needed))
            throw std::out_of_range ("Yin_difference: the buffer holds fewer samples than the window");

        // Copy the window out of the ring in (at most) two contiguous pieces.
        float* x = windowScratch (yin);
        const auto first = buffer->array_one();
        const auto fromFirst = std::min (first.second, static_cast<std::size_t> (needed));
        std::memcpy (x, first.first, fromFirst * sizeof (float));
        std::memcpy (x + fromFirst, buffer->array_two().first, (static_cast<std::size_t> (needed) - fromFirst) * sizeof (float));
        return x;
    }

    // The four steps of YIN, with the lags computed a block at a time and the
    // threshold search run as each block arrives. Once the search has settled
    // on a lag and knows its right-hand neighbour, later lags cannot change
    // the answer, so they are never computed: a pitched window usually needs
    // only the first block or two. Every lag that is computed is summed and
    // normalised exactly as when all of them are, so the pitch is the same to
    // the bit as the four steps run one after another.
    template <typename Source>
    float getPitchFrom (Yin* yin, Source* source)
    {
        const int lags = yin->lagCount;
        if (lags <= 0)
        {
            yin->probability = 0.0f;
            return -1.0f;
        }

        const float* x = linearWindow (yin, source);
        float* s = yin->differences;
        float runningSum = 0.0f;
        int computed = 0;
        int tau = 2;
        bool belowThreshold = false;

        while (computed < lags)
        {
            const int end = std::min (lags, computed + lagsPerBlock);
            accumulateDifferences (yin, x, computed, end);
            for (int t = std::max (1, computed); t < end; ++t)
            {
                runningSum += s[t];
                s[t] = (static_cast<float> (t) / runningSum) * s[t];
            }
            if (computed == 0)
                s[0] = 1.0f;
            computed = end;

            if (! belowThreshold)
            {
                while (tau < computed && ! (s[tau] < yin->threshold))
                    ++tau;
                belowThreshold = tau < computed;
            }
            if (belowThreshold)
            {
                // Walk down to the bottom of the dip, as far as lags are known.
                while (tau + 1 < computed && s[tau + 1] < s[tau])
                    ++tau;
                if (tau + 1 < computed || computed == lags)
                    break;
            }
        }

        if (! belowThreshold)
        {
            yin->probability = 0.0f;
            return -1.0f;
        }

        yin->probability = 1.0f - s[tau];
        return static_cast<float> (yin->sampleRate) / Yin_parabolicInterpolation (yin, static_cast<std::int16_t> (tau));
    }
}

void Yin_init (Yin* yin, std::int16_t bufferSize, float threshold)
{
    const std::int16_t lagCount = static_cast<std::int16_t> (bufferSize / 2);
    const std::size_t lags = lagCount > 0 ? static_cast<std::size_t> (lagCount) : 0;

    if (yin->differences == nullptr || yin->lagCount != lagCount)
    {
        std::free (yin->differences);
        yin->differences = static_cast<float*> (std::malloc ((3 * lags + 1) * sizeof (float)));
    }

    yin->bufferSize = bufferSize;
    yin->lagCount = yin->differences != nullptr ? lagCount : std::int16_t { 0 };
    yin->probability = 0.0f;
    yin->threshold = threshold;

    if (yin->differences != nullptr && lags > 0)
        std::memset (yin->differences, 0, lags * sizeof (float));
}

void Yin_free (Yin* yin)
{
    std::free (yin->differences);
    yin->differences = nullptr;
}

void Yin_difference (Yin* yin, const float* buffer)
{
    if (yin->lagCount > 0)
        accumulateDifferences (yin, buffer, 0, yin->lagCount);
}

void Yin_difference (Yin* yin, RingBuffer* buffer)
{
    if (yin->lagCount > 0)
        accumulateDifferences (yin, linearWindow (yin, buffer), 0, yin->lagCount);
}

void Yin_difference (Yin* yin, boost::circular_buffer<float>* buffer)
{
    if (yin->lagCount > 0)
        accumulateDifferences (yin, linearWindow (yin, buffer), 0, yin->lagCount);
}

void Yin_cumulativeMeanNormalizedDifference (Yin* yin)
{
    if (yin->lagCount <= 0)
        return;

    float* s = yin->differences;
    s[0] = 1.0f;
    float runningSum = 0.0f;

    for (int tau = 1; tau < yin->lagCount; ++tau)
    {
        runningSum += s[tau];
        s[tau] = (static_cast<float> (tau) / runningSum) * s[tau];
    }
}

std::int16_t Yin_absoluteThreshold (Yin* yin)
{
    const int lags = yin->lagCount;
    const float* s = yin->differences;

    if (lags > 2)
    {
        for (int tau = 2; tau < lags; ++tau)
        {
            if (s[tau] < yin->threshold)
            {
                while (tau + 1 < lags && s[tau + 1] < s[tau])
                    ++tau;

                yin->probability = 1.0f - s[tau];
                return static_cast<std::int16_t> (tau);
            }
        }
    }

    yin->probability = 0.0f;
    return -1;
}

float Yin_parabolicInterpolation (Yin* yin, std::int16_t tauEstimate)
{
    const int lags = yin->lagCount;
    const float* s = yin->differences;
    const int t = tauEstimate;

    if (t <= 0)
    {
        const int u = t + 1 < lags ? t + 1 : t;
        if (u < 0 || u >= lags || t < 0)
            return static_cast<float> (t);
        return s[t] <= s[u] ? static_cast<float> (t) : static_cast<float> (u);
    }

    if (t >= lags)
        return static_cast<float> (t);

    if (t + 1 >= lags)
        return s[t] <= s[t - 1] ? static_cast<float> (t) : static_cast<float> (t - 1);

    const float s0 = s[t - 1];
    const float s1 = s[t];
    const float s2 = s[t + 1];
    return static_cast<float> (t) + (s2 - s0) / (2.0f * (2.0f * s1 - s2 - s0));
}

float Yin_getPitch (Yin* yin, const float* buffer) { return getPitchFrom (yin, buffer); }
float Yin_getPitch (Yin* yin, RingBuffer* buffer) { return getPitchFrom (yin, buffer); }
float Yin_getPitch (Yin* yin, boost::circular_buffer<float>* buffer) { return getPitchFrom (yin, buffer); }

float Yin_getProbability (Yin* yin) { return yin->probability; }
}
