#include "transcribe/PitchTrack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvo::transcribe
{
namespace
{
    constexpr int maxStates = PitchFrame::maxCandidates + 1;   // 0 is "unpitched"
    constexpr double impossible = -std::numeric_limits<double>::infinity();

    // Whether a frame has a pitch at all is judged apart from which pitch it
    // is: the threshold prior's total mass says more about the prior than
    // about the frame (a clear tone with some noise in it keeps only a small
    // share of the thresholds), so the lowest dip's depth and the level
    // decide, and the candidates share what is left in proportion to their
    // mass. Fully trusted 12 dB above the silence floor, not at all at it.
    double voicing (const PitchFrame& f, const TrackSettings& settings)
    {
        const double periodic =
            1.0 / (1.0 + std::exp ((f.aperiodicity - settings.aperiodicityMidpoint) / settings.aperiodicitySpread));
        const double loud = std::clamp ((f.levelDb - settings.silenceDb) / 12.0f, 0.0f, 1.0f);
        return f.count > 0 ? periodic * loud : 0.0;
    }
}

std::vector<TrackedFrame> trackPitch (const std::vector<PitchFrame>& frames, double frameSeconds,
                                      const TrackSettings& settings)
{
    const size_t count = frames.size();
    std::vector<TrackedFrame> track (count);
    if (count == 0)
        return track;

    // The paper spreads a pitch step over 10-cent bins as a triangle and
    // has an unpitched copy of every bin, so a pitched and an unpitched
    // frame pay alike for the spread. With one unpitched state and the
    // candidates as the pitched ones, the step is weighed by the triangle's
    // shape alone (1 for no move, 0 at the reach): a held pitch then costs
    // no more per frame than silence, and voicing is decided by the frames'
    // evidence and the switch probability, not by the size of the range.
    const double reach = std::max (0.1, settings.fastestGlide * frameSeconds);   // semitones
    const double stay = std::log (1.0 - settings.switchProbability);
    const double toPitched = std::log (settings.switchProbability);
    const double toUnpitched = std::log (settings.switchProbability);
    const auto glide = [&] (float from, float to)
    {
        const double distance = std::abs ((double) to - from);
        const double triangle = std::max (0.0, 1.0 - distance / reach);
        return stay + std::log ((1.0 - settings.leapProbability) * triangle + settings.leapProbability);
    };

    const auto observation = [&] (const PitchFrame& f, double voiced, int state)
    {
        if (state == 0)
            return std::log (std::max (1.0e-9, 1.0 - voiced));
        const double p = voiced * f.candidates[(size_t) state - 1].probability / f.voicedProbability();
        return p > 0.0 ? std::log (p) : impossible;
    };

    std::vector<std::array<std::uint8_t, maxStates>> from (count);
    std::array<double, maxStates> score {}, next {};
    score.fill (impossible);
    {
        const double voiced = voicing (frames[0], settings);
        score[0] = std::log (0.5) + observation (frames[0], voiced, 0);
        for (int s = 1; s <= frames[0].count; ++s)
            score[(size_t) s] = std::log (0.5) + observation (frames[0], voiced, s);
    }

    for (size_t t = 1; t < count; ++t)
    {
        const auto& previous = frames[t - 1];
        const auto& current = frames[t];
        const double voiced = voicing (current, settings);
        next.fill (impossible);
        for (int s = 0; s <= current.count; ++s)
        {
            double best = impossible;
            int bestFrom = 0;
            for (int p = 0; p <= previous.count; ++p)
            {
                if (score[(size_t) p] == impossible)
                    continue;
                double step;
                if (s == 0)
                    step = p == 0 ? stay : toUnpitched;
                else if (p == 0)
                    step = toPitched;
                else
                    step = glide (previous.candidates[(size_t) p - 1].note, current.candidates[(size_t) s - 1].note);
                if (score[(size_t) p] + step > best)
                {
                    best = score[(size_t) p] + step;
                    bestFrom = p;
                }
            }
            from[t][(size_t) s] = (std::uint8_t) bestFrom;
            next[(size_t) s] = best + observation (current, voiced, s);
        }
        // Only differences matter; keeping the best at 0 keeps an hour's
        // worth of frames far from where doubles lose precision.
        const double top = *std::max_element (next.begin(), next.end());
        for (auto& v : next)
            v = v == impossible ? impossible : v - top;
        score = next;
    }

    int state = (int) (std::max_element (score.begin(), score.end()) - score.begin());
    for (size_t t = count; t-- > 0;)
    {
        const auto& f = frames[t];
        track[t].levelDb = f.levelDb;
        track[t].hopPower = f.hopPower;
        track[t].voicedProbability = (float) voicing (f, settings);
        track[t].note = state > 0 ? f.candidates[(size_t) state - 1].note : 0.0f;
        if (t > 0)
            state = from[t][(size_t) state];
    }
    return track;
}
}
