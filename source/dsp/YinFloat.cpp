#include "dsp/YinFloat.h"

#include "dsp/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kelvo
{
// The differences buffer is allocated with room behind it for a linear copy
// of the window (2 * lagCount floats), so the wrapped sources are copied once
// per estimate instead of being read through an index check per multiply-add,
// and for the running sums of the normalisation (lagCount floats).
namespace
{
    float* windowScratch (Yin* yin) { return yin->differences + yin->lagCount; }
    float* sumsScratch (Yin* yin) { return yin->differences + static_cast<std::ptrdiff_t> (3) * yin->lagCount; }

    int windowLength (const Yin* yin) { return 2 * yin->lagCount - 1; }

    // d(tau) += sum over i of (x[i] - x[i + tau])^2, each lag summed in order
    // of i in single precision. Many lags run side by side in vector
    // registers, so every lane keeps its own lag's summation order and the
    // result is bit-identical to the plain double loop (no fused multiply-add:
    // the build uses -ffp-contract=off). The kernel is compiled for AVX-512,
    // AVX2 and baseline x86-64, and the best the CPU has is used.
    using Lanes = float __attribute__ ((vector_size (64)));   // 16 floats
    constexpr int lanes = 16;
    constexpr int vectorsPerBlock = 4;
    constexpr int lagsPerBlock = lanes * vectorsPerBlock;

    // Lags [begin, end) only, and of each lag's sum only the terms
    // i in [termsBegin, termsEnd): begin is a multiple of lagsPerBlock, so
    // every lag lands in the same lane, and a sum taken in two term ranges
    // goes on from the stored float exactly as one pass would.
    template <int unused>
    inline __attribute__ ((always_inline)) void differenceKernel (float* s, const float* x, int termsBegin,
                                                                  int termsEnd, int begin, int end)
    {
        int tau0 = begin;

        for (; tau0 + lagsPerBlock <= end; tau0 += lagsPerBlock)
        {
            Lanes acc[vectorsPerBlock];
            std::memcpy (acc, s + tau0, sizeof (acc));

            for (int i = termsBegin; i < termsEnd; ++i)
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
            for (int i = termsBegin; i < termsEnd; ++i)
            {
                const float d = x[i] - x[i + tau];
                s[tau] = s[tau] + d * d;
            }
    }

    __attribute__ ((target ("avx512f"))) void differencesAvx512 (float* s, const float* x, int i0, int i1, int begin,
                                                                 int end)
    {
        differenceKernel<0> (s, x, i0, i1, begin, end);
    }
    __attribute__ ((target ("avx2"))) void differencesAvx2 (float* s, const float* x, int i0, int i1, int begin,
                                                            int end)
    {
        differenceKernel<1> (s, x, i0, i1, begin, end);
    }
    void differencesBaseline (float* s, const float* x, int i0, int i1, int begin, int end)
    {
        differenceKernel<2> (s, x, i0, i1, begin, end);
    }

    using DifferenceFunction = void (*) (float*, const float*, int, int, int, int);

    // Adds the terms i in [termsBegin, termsEnd) of d(tau) for the lags [begin, end).
    void accumulateTerms (Yin* yin, const float* x, int termsBegin, int termsEnd, int begin, int end)
    {
        forCpu<DifferenceFunction> (differencesAvx512, differencesAvx2,
                                    differencesBaseline) (yin->differences, x, termsBegin, termsEnd, begin, end);
    }

    // Adds every term of d(tau) for the lags [begin, end).
    void accumulateDifferences (Yin* yin, const float* x, int begin, int end)
    {
        accumulateTerms (yin, x, 0, yin->lagCount, begin, end);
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
        std::memcpy (x + fromFirst, buffer->array_two().first,
                     (static_cast<std::size_t> (needed) - fromFirst) * sizeof (float));
        return x;
    }

    // Proof that a block of lags holds no dip, from part of each lag's sum.
    //
    // Every term (x[i] - x[i + tau])^2 is a float >= 0 and rounding is
    // monotonic, so the float sum over the first terms is a lower bound L on
    // the full float sum d(tau); and d(tau) <= 2 (A + B), A and B the energies
    // of x[0, lags) and of x[tau, tau + lags). With the running sum bounded
    // above the same way (exact for lags already normalised), a lower bound on
    // the normalised value follows. When it is at or above the threshold for
    // every lag of a block, the search would pass the block by, so only those
    // first terms are summed there; the rest of the sums are added only if a
    // later block cannot be passed by. On noise, breath and consonants, where
    // no lag dips, a quarter of the sums settles the estimate. The slack
    // covers the float rounding of the sums (relative 2e-5 for 256 terms)
    // many times over.
    class DipBound
    {
    public:
        static constexpr int segmentLength = lagsPerBlock;
        static constexpr int maxSegments = 64;

        DipBound (const float* x, int lags, float threshold)
            : lagCount (lags),
              searchThreshold (threshold),
              firstTerms (lags / 4)
        {
            const int length = 2 * lags - 1;
            segments = (length + segmentLength - 1) / segmentLength;
            usable = firstTerms >= 16 && segments <= maxSegments;
            if (! usable)
                return;
            for (int k = 0; k < segments; ++k)
                energy[k] = energyOf (x + static_cast<std::ptrdiff_t> (k) * segmentLength,
                                      std::min (segmentLength, length - k * segmentLength));
            firstPart = sumSegments (0, lags - 1);
        }

        bool usable = false;
        int firstTermCount() const { return firstTerms; }

        // The bound on d(tau) for every lag of [begin, end); 0 when it is not
        // a safe one to use (too small for float rounding to stay monotonic,
        // or not finite).
        double upperBound (int begin, int end) const
        {
            const double bound = 2.0 * (firstPart + sumSegments (begin, end - 2 + lagCount)) * (1.0 + slack);
            return std::isfinite (bound) && bound > 1.0e-20 ? bound : 0.0;
        }

        // Whether s[tau] >= threshold for every tau >= 2 in [begin, end),
        // given the partial sums in s, the float running sum over the lags
        // already normalised, the bound summed over lags passed by since, and
        // `bound` for this block.
        bool noDip (const float* s, int begin, int end, float runningSum, double passedBy, double bound) const
        {
            if (bound <= 0.0)
                return false;
            double upper = static_cast<double> (runningSum) + passedBy;
            for (int tau = begin; tau < end; ++tau)
            {
                if (tau == 0)
                    continue;
                upper += bound;
                if (tau >= 2
                    && ! (tau * static_cast<double> (s[tau]) * (1.0 - slack)
                          >= searchThreshold * upper * (1.0 + slack)))
                    return false;
            }
            return std::isfinite (upper);
        }

    private:
        static constexpr double slack = 1.0e-3;

        static float energyOf (const float* x, int count)
        {
            float partial[8] = {};
            int i = 0;
            for (; i + 8 <= count; i += 8)
                for (int k = 0; k < 8; ++k)
                    partial[k] += x[i + k] * x[i + k];
            for (; i < count; ++i)
                partial[0] += x[i] * x[i];
            return ((partial[0] + partial[1]) + (partial[2] + partial[3]))
                   + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
        }

        // Energy of every segment that holds a sample of x[first, last].
        double sumSegments (int first, int last) const
        {
            double sum = 0.0;
            for (int k = first / segmentLength; k <= std::min (last / segmentLength, segments - 1); ++k)
                sum += energy[k];
            return sum;
        }

        int lagCount;
        float searchThreshold;
        int firstTerms;
        int segments = 0;
        float energy[maxSegments] {};
        double firstPart = 0.0;
    };

    // The four steps of YIN, with the lags computed a block at a time and the
    // threshold search run as each block arrives. Once the search has settled
    // on a lag and knows its right-hand neighbour, later lags cannot change
    // the answer, so they are never computed: a pitched window usually needs
    // only the first block or two. While no dip is found, a block the bound
    // above shows to hold none is passed by with a quarter of its sums.
    // Every lag that is normalised is summed and normalised exactly as when
    // all of them are, so the pitch is the same to the bit as the four steps
    // run one after another.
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
        const DipBound bound (x, lags, yin->threshold);
        float runningSum = 0.0f;
        int computed = 0;   // lags [0, computed) are summed and normalised
        int passedBy = 0;   // lags [computed, passedBy) hold partial sums and no dip
        double passedBound = 0.0;
        int tau = 2;
        bool belowThreshold = false;

        while (computed < lags)
        {
            const int begin = passedBy;
            const int end = std::min (lags, begin + lagsPerBlock);
            if (! belowThreshold && bound.usable)
            {
                accumulateTerms (yin, x, 0, bound.firstTermCount(), begin, end);
                const double blockBound = bound.upperBound (begin, end);
                if (bound.noDip (s, begin, end, runningSum, passedBound, blockBound))
                {
                    passedBound += blockBound * (end - std::max (begin, 1));
                    passedBy = end;
                    if (end == lags)
                        break;
                    continue;
                }
                accumulateTerms (yin, x, bound.firstTermCount(), lags, computed, end);
            }
            else
            {
                accumulateDifferences (yin, x, computed, end);
            }

            // The running sum is one chain of additions; the divisions that
            // follow it are independent and run many lags at a time.
            float* sums = sumsScratch (yin);
            for (int t = std::max (1, computed); t < end; ++t)
            {
                runningSum += s[t];
                sums[t] = runningSum;
            }
            for (int t = std::max (1, computed); t < end; ++t)
                s[t] = (static_cast<float> (t) / sums[t]) * s[t];
            if (computed == 0)
                s[0] = 1.0f;
            computed = end;
            passedBy = end;
            passedBound = 0.0;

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
        yin->differences = static_cast<float*> (std::malloc ((4 * lags + 1) * sizeof (float)));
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
