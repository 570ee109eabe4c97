#include "dsp/NoteStartPitch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo
{
namespace
{
    // A stretch is quiet when its peak is below this fraction of the window's
    // for at least a few blocks: a tone's own waveform can dip below it for
    // a block around its zero crossings.
    constexpr float quietFraction = 0.05f;
    constexpr int quietBlock = 8;
    constexpr int quietBlocksAround = 4;
    // Each sample is divided by its magnitude plus this fraction of the
    // window's peak: nearly its sign, which a swelling envelope does not
    // change (infinite peak clipping, Sondhi 1968), yet smooth enough to
    // interpolate between lags.
    constexpr float clipFloor = 0.05f;
    // A lag's value is summed from at least this many products.
    constexpr int minimumOverlap = 16;
    // A tone whose samples half a period on are nearly their negatives (a
    // sine, a square) shows its period as twice that lag, which needs only
    // half a period of overlap.
    constexpr double mirrorDepth = 0.9;
    // Periods the tone must span: the mirror compares the tone with itself
    // half a period on, so 1.1 periods overlap by 0.6 of one; a key maximum
    // needs the overlap of 1.25 periods.
    constexpr double mirrorSpan = 1.1;
    constexpr double keySpan = 1.25;
    // McLeod and Wyvill's k: the first key maximum within this fraction of
    // the highest; and the clarity below which nothing is decided.
    constexpr double keyMaximumCutoff = 0.9;
    constexpr double minimumClarity = 0.6;
    // Periods searched, around the whole-window estimate's: that estimate is
    // sharp (by up to about 5 semitones), or an octave low when it took two
    // periods of a tone whose samples do not repeat exactly (high tones whose
    // harmonics alias).
    const double shortestRatio = std::pow (2.0, -13.0 / 12.0);
    const double longestRatio = std::pow (2.0, 7.0 / 12.0);

    float peakOf (const float* x, int count)
    {
        float peak = 0.0f;
        for (int i = 0; i < count; ++i)
            peak = std::max (peak, std::abs (x[i]));
        return peak;
    }

    // The vertex of the parabola through three values at lags t - 1, t, t + 1.
    struct Vertex
    {
        double lag, value;
    };

    Vertex vertexAt (const double* values, int t)
    {
        const double a = values[t - 1], b = values[t], c = values[t + 1];
        const double curve = a - 2.0 * b + c;
        const double shift = curve != 0.0 ? std::clamp (0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
        return { t + shift, b - 0.25 * (a - c) * shift };
    }
}

float NoteStartPitch::refine (const boost::circular_buffer<float>& window, float estimate, int analysisRate,
                              int longestLag)
{
    if (window.size() != static_cast<std::size_t> (windowLength) || ! (estimate > 0.0f) || analysisRate <= 0)
        return estimate;

    const auto one = window.array_one();
    const auto two = window.array_two();
    std::copy (one.first, one.first + one.second, x.begin());
    std::copy (two.first, two.first + two.second, x.begin() + static_cast<std::ptrdiff_t> (one.second));

    windowPeak = peakOf (x.data(), windowLength);
    const double period = analysisRate / static_cast<double> (estimate);
    const auto tone = toneStretch();
    // With the tone through the whole window the estimate stands, unless it
    // lies at the end of the lags the estimator looks at: the period may be
    // longer. (Re-deciding every start, or only its octave, would also catch
    // some octave errors of a steady tone, but turns right notes of real
    // voices, reeds and strings wrong.)
    if (tone.start == 0 && tone.end == windowLength && period < longestLag - 2)
        return estimate;

    // A tone shorter than the period the estimate saw cannot be measured alone.
    if (tone.end - tone.start < period)
        return estimate;

    const double found = periodOfTone (tone, period);
    return found > 0.0 ? static_cast<float> (analysisRate / found) : estimate;
}

// The loud stretch of the window: after a quiet stretch before it (a lead-in
// of silence) and before a quiet stretch that ends the window (a tone that
// has stopped); the whole window when neither is there.
NoteStartPitch::Stretch NoteStartPitch::toneStretch() const
{
    Stretch stretch { 0, windowLength };
    const float threshold = quietFraction * windowPeak;
    if (! (threshold > 0.0f))
        return stretch;

    const auto quietBefore = [&] (int end) { return peakOf (x.data() + end - quietBlock, quietBlock) < threshold; };

    while (stretch.end >= quietBlock && quietBefore (stretch.end))
        stretch.end -= quietBlock;
    if (windowLength - stretch.end < quietBlocksAround * quietBlock)
        stretch.end = windowLength;

    int quietRun = 0;
    for (int end = stretch.end; end >= quietBlock; end -= quietBlock)
    {
        quietRun = quietBefore (end) ? quietRun + 1 : 0;
        if (quietRun == quietBlocksAround)
        {
            stretch.start = end + (quietBlocksAround - 1) * quietBlock;
            break;
        }
    }
    return stretch;
}

void NoteStartPitch::clipWindow (Stretch tone)
{
    const float floor = clipFloor * windowPeak;
    for (int j = tone.start; j < tone.end; ++j)
        clipped[(size_t) (j - tone.start)] = x[(size_t) j] / (std::abs (x[(size_t) j]) + floor);
}

// Normalised cross-correlation of the clipped tone with itself a lag on
// (Talkin's NCCF) for the lags [first, last]: each lag compares only samples
// that both hold the tone.
void NoteStartPitch::correlate (int length, int first, int last)
{
    // Eight running sums a lane each, in a fixed order: the same result on
    // every CPU, several times faster than one chain of additions.
    using Lanes = float __attribute__ ((vector_size (32)));
    constexpr int lanes = 8;
    const float* y = clipped.data();
    for (int tau = first; tau <= last; ++tau)
    {
        const int count = length - tau;
        Lanes products {}, early {}, late {};
        int j = 0;
        for (; j + lanes <= count; j += lanes)
        {
            Lanes a, b;
            std::memcpy (&a, y + j, sizeof (a));
            std::memcpy (&b, y + j + tau, sizeof (b));
            products += a * b;
            early += a * a;
            late += b * b;
        }
        double p = 0.0, e = 0.0, l = 0.0;
        for (int k = 0; k < lanes; ++k)
        {
            p += products[k];
            e += early[k];
            l += late[k];
        }
        for (; j < count; ++j)
        {
            p += static_cast<double> (y[j]) * y[j + tau];
            e += static_cast<double> (y[j]) * y[j];
            l += static_cast<double> (y[j + tau]) * y[j + tau];
        }
        correlation[(size_t) tau] = e > 0.0 && l > 0.0 ? p / std::sqrt (e * l) : 0.0;
    }
}

// The period in samples of the tone, searched near `around`; 0 when unclear.
double NoteStartPitch::periodOfTone (Stretch tone, double around)
{
    const int length = tone.end - tone.start;
    clipWindow (tone);

    const int lowest = std::max (2, static_cast<int> (around * shortestRatio));
    const int highest = std::min ({ static_cast<int> (std::ceil (around * longestRatio)) + 1, length - minimumOverlap,
                                    (4 * length) / 5, windowLength - 2 });
    const int firstMirror = std::max (2, lowest / 2);
    const int lastMirror =
        std::min (static_cast<int> (std::ceil (around * longestRatio / 2.0)) + 1, length - minimumOverlap - 1);
    if (lastMirror - firstMirror < 2)
        return 0.0;

    correlate (length, firstMirror - 1, std::max (highest, lastMirror) + 1);

    // A period is taken only when the tone holds it with room to spare: at
    // the lag of a period (or half of one) the compared stretches must
    // overlap by a good part of a period, or a single attack transient can
    // pass for a repetition.
    const double mirrored = mirrorPeriod (firstMirror, lastMirror);
    if (mirrored > 0.0 && length >= mirrorSpan * mirrored)
        return mirrored;
    const double keyed = keyMaximumPeriod (lowest, highest);
    return keyed > 0.0 && length >= keySpan * keyed ? keyed : 0.0;
}

// Twice the lag of the first negative lobe's lowest point, when the tone
// there is nearly its own negative; 0 otherwise.
double NoteStartPitch::mirrorPeriod (int first, int last) const
{
    int tau = first;
    while (tau <= last && correlation[(size_t) tau] >= 0.0)
        ++tau;
    int lowestPoint = -1;
    for (; tau <= last && correlation[(size_t) tau] < 0.0; ++tau)
        if (lowestPoint < 0 || correlation[(size_t) tau] < correlation[(size_t) lowestPoint])
            lowestPoint = tau;
    if (lowestPoint < 0
        || ! (correlation[(size_t) lowestPoint] < correlation[(size_t) lowestPoint - 1]
              && correlation[(size_t) lowestPoint] <= correlation[(size_t) lowestPoint + 1]))
        return 0.0;

    const auto vertex = vertexAt (correlation.data(), lowestPoint);
    return vertex.value <= -mirrorDepth ? 2.0 * vertex.lag : 0.0;
}

// McLeod and Wyvill's pick: of the highest points of the positive lobes that
// peak inside [first, last], the first within keyMaximumCutoff of the
// highest; 0 when even the highest is unclear.
double NoteStartPitch::keyMaximumPeriod (int first, int last) const
{
    std::array<Vertex, windowLength / 4> keys {};
    int keyCount = 0;
    double tallest = 0.0;
    int tau = first;
    while (tau <= last && keyCount < static_cast<int> (keys.size()))
    {
        while (tau <= last && correlation[(size_t) tau] <= 0.0)
            ++tau;
        int top = -1;
        for (; tau <= last && correlation[(size_t) tau] > 0.0; ++tau)
            if (top < 0 || correlation[(size_t) tau] > correlation[(size_t) top])
                top = tau;
        if (top < 0)
            break;
        if (! (correlation[(size_t) top] > correlation[(size_t) top - 1]
               && correlation[(size_t) top] >= correlation[(size_t) top + 1]))
            continue;   // the lobe rises past an end of the range
        keys[(size_t) keyCount] = vertexAt (correlation.data(), top);
        tallest = std::max (tallest, keys[(size_t) keyCount].value);
        ++keyCount;
    }

    if (tallest < minimumClarity)
        return 0.0;
    for (int k = 0; k < keyCount; ++k)
        if (keys[(size_t) k].value >= keyMaximumCutoff * tallest)
            return keys[(size_t) k].lag;
    return 0.0;
}
}
