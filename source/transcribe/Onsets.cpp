#include "transcribe/Onsets.h"

#include <algorithm>
#include <cmath>

namespace kelvo::transcribe
{
std::vector<float> onsetProbabilities (const std::vector<TrackedFrame>& track, double frameSeconds,
                                       const OnsetSettings& settings)
{
    const int count = (int) track.size();
    const auto power = [&] (int t) { return (double) track[(size_t) std::clamp (t, 0, count - 1)].hopPower; };
    std::vector<float> shortLevel ((size_t) count);
    for (int t = 0; t < count; ++t)
    {
        const auto& f = track[(size_t) t];
        const double period = f.pitched() ? 1.0 / (440.0 * std::pow (2.0, (f.note - 69.0) / 12.0)) : frameSeconds;
        const int half = std::clamp ((int) std::ceil (period / frameSeconds - 0.5), 0, 4);
        double sum = 0.0;
        for (int k = -half; k <= half; ++k)
            sum += power (t + k);
        // The floor keeps digital silence from counting as a 100 dB rise.
        shortLevel[(size_t) t] = (float) std::max (-90.0, 10.0 * std::log10 (sum / (2 * half + 1) + 1.0e-20));
    }
    const auto level = [&] (int t) { return shortLevel[(size_t) std::clamp (t, 0, count - 1)]; };
    std::vector<float> rise ((size_t) count, 0.0f);
    for (int t = 0; t < count; ++t)
    {
        int trough = t - 1;
        for (int k = t - 2; k >= t - 3; --k)
            if (level (k) < level (trough))
                trough = k;
        const float before = level (trough);
        float climb = std::max (level (t), level (t + 1)) - before;
        // Struck again means the sound fell first or jumped: a rise out of
        // what is near silence beside it (a noise floor, a room) or a steep
        // one (a string plucked again as it rings, whose old and new sound
        // may add up or cancel at first) counts whole, otherwise only as
        // far as the level had dipped in the frames before its trough. A
        // swell or a tremolo's crest is no new note.
        if (climb < settings.outOfQuietDb && climb < settings.strikeStepDb)
        {
            float recentPeak = before;
            for (int k = trough - 1; k >= t - settings.dipFrames; --k)
                recentPeak = std::max (recentPeak, level (k));
            climb = std::min (climb, recentPeak - before);
        }
        rise[(size_t) t] = climb;
    }

    std::vector<float> onsets ((size_t) count, 0.0f);
    for (int t = 0; t < count; ++t)
    {
        const float r = rise[(size_t) t];
        bool steepest = true;
        for (int k = std::max (0, t - settings.peakNeighbourhood);
             k <= std::min (count - 1, t + settings.peakNeighbourhood) && steepest; ++k)
            steepest = k < t ? rise[(size_t) k] < r : rise[(size_t) k] <= r;
        if (! steepest)
            continue;
        int start = t;
        while (start > 0 && t - start < settings.peakNeighbourhood
               && rise[(size_t) start - 1] >= r - settings.riseStartDb)
            --start;
        onsets[(size_t) start] = std::max (
            onsets[(size_t) start], 1.0f / (1.0f + std::exp ((settings.riseMidpointDb - r) / settings.riseSpreadDb)));
    }
    return onsets;
}
}
