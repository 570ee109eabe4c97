#include "transcribe/NoteModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvo::transcribe
{
namespace
{
    constexpr int firstNote = (int) lowestNote;
    constexpr int noteCount = (int) highestNote - (int) lowestNote + 1;
    constexpr int stateCount = 1 + 2 * noteCount;   // rest, then attack and sustain per note
    constexpr int wordsPerFrame = (2 * stateCount + 63) / 64;
    constexpr double impossible = -std::numeric_limits<double>::infinity();

    constexpr int attack (int note) { return 1 + 2 * note; }
    constexpr int sustain (int note) { return 2 + 2 * note; }

    // Where a state was entered from, in two bits: every state has at most
    // four predecessors, and the best sustain of each frame is kept once.
    enum Predecessor : unsigned
    {
        fromRest = 0,          // or, for a sustain, from its attack
        fromBestSustain = 1,   // or, for a sustain, from itself
        fromOwnSustain = 2,    // an attack: the same note struck again
        fromOwnAttack = 3,     // an attack going on
    };

    // An hour of frames costs about 25 MB.
    struct Backpointers
    {
        std::vector<std::uint64_t> bits;
        std::vector<std::int8_t> bestSustain;

        explicit Backpointers (size_t frames)
            : bits (frames * wordsPerFrame, 0),
              bestSustain (frames, 0)
        {}
        void set (size_t frame, int state, unsigned from)
        {
            bits[frame * wordsPerFrame + (size_t) (2 * state) / 64] |= std::uint64_t { from } << ((2 * state) % 64);
        }
        unsigned get (size_t frame, int state) const
        {
            return (unsigned) (bits[frame * wordsPerFrame + (size_t) (2 * state) / 64] >> ((2 * state) % 64)) & 3u;
        }
    };
}

std::vector<NoteSpan> decodeNotes (const std::vector<TrackedFrame>& track, const std::vector<float>& onsets,
                                   const NoteModelSettings& settings)
{
    const size_t count = track.size();
    std::vector<NoteSpan> spans;
    if (count == 0)
        return spans;

    const double startStep = std::log (settings.startProbability / noteCount);
    const double restStays = std::log (1.0 - settings.startProbability);
    const double endStep = std::log (settings.endProbability);
    const double changeStep = std::log (settings.changeProbability / noteCount);
    const double restrikeStep = std::log (settings.restrikeProbability);
    const double sustainStays =
        std::log (1.0 - settings.endProbability - settings.changeProbability - settings.restrikeProbability);
    const double spread2 = 2.0 * settings.pitchSpread * settings.pitchSpread;

    const double attackStays = std::log (settings.attackStays);
    const double attackEnds = std::log (1.0 - settings.attackStays);

    // Evidence of one frame: rest against a note, an unpitched attack, and
    // the onset, which counts where an attack is entered and against a
    // sustain that carries on through it.
    std::vector<double> noteEvidence ((size_t) noteCount);
    const double unpitchedAttackEvidence = std::log (settings.unpitchedAttack);
    double restEvidence = 0.0, onsetEvidence = 0.0, sustainEvidence = 0.0;
    bool pitched = false;
    const auto observe = [&] (size_t t)
    {
        const auto& f = track[t];
        pitched = f.pitched();
        // Pitched frames are rarely rests and unpitched ones rarely notes;
        // a dropout of a few frames inside a note does not end it.
        restEvidence = std::log (pitched ? 0.05 : 0.95);
        for (int n = 0; n < noteCount; ++n)
        {
            const double off = pitched ? (double) f.note - (firstNote + n) : 0.0;
            noteEvidence[(size_t) n] =
                pitched ? std::log (0.95) + std::max (-off * off / spread2, -14.0) : std::log (0.05);
        }
        const double onset = onsets.empty() ? 0.0 : (double) onsets[t];
        onsetEvidence = std::log (onset + settings.onsetFloor);
        sustainEvidence = std::log (1.0 - onset + settings.onsetFloor);
    };
    const auto attackEvidence = [&] (int n) { return pitched ? noteEvidence[(size_t) n] : unpitchedAttackEvidence; };

    Backpointers from (count);
    std::vector<double> score ((size_t) stateCount, impossible), next ((size_t) stateCount);
    observe (0);
    score[0] = std::log (0.5) + restEvidence;
    for (int n = 0; n < noteCount; ++n)
        score[(size_t) attack (n)] = std::log (0.5 / noteCount) + onsetEvidence + attackEvidence (n);

    for (size_t t = 1; t < count; ++t)
    {
        observe (t);
        int best = 0;
        for (int n = 1; n < noteCount; ++n)
            if (score[(size_t) sustain (n)] > score[(size_t) sustain (best)])
                best = n;
        from.bestSustain[t] = (std::int8_t) best;
        const double bestSustainScore = score[(size_t) sustain (best)];

        // The best of up to four ways in (ties go to the first), noted.
        const auto choose = [&] (int state, std::initializer_list<double> ways)
        {
            unsigned way = 0, index = 0;
            double best_ = impossible;
            for (const double w : ways)
            {
                if (w > best_)
                    best_ = w, way = index;
                ++index;
            }
            from.set (t, state, way);
            return best_;
        };
        next[0] = choose (0, { score[0] + restStays, bestSustainScore + endStep }) + restEvidence;
        for (int n = 0; n < noteCount; ++n)
        {
            const double struck = choose (attack (n), { score[0] + startStep + onsetEvidence,
                                                        bestSustainScore + changeStep + onsetEvidence,
                                                        score[(size_t) sustain (n)] + restrikeStep + onsetEvidence,
                                                        score[(size_t) attack (n)] + attackStays });
            next[(size_t) attack (n)] = struck + attackEvidence (n);
            next[(size_t) sustain (n)] = choose (sustain (n), { score[(size_t) attack (n)] + attackEnds,
                                                                score[(size_t) sustain (n)] + sustainStays })
                                         + noteEvidence[(size_t) n] + sustainEvidence;
        }
        const double top = *std::max_element (next.begin(), next.end());
        for (int s = 0; s < stateCount; ++s)
            score[(size_t) s] = next[(size_t) s] == impossible ? impossible : next[(size_t) s] - top;
    }

    std::vector<int> states (count);
    int state = (int) (std::max_element (score.begin(), score.end()) - score.begin());
    for (size_t t = count; t-- > 0;)
    {
        states[t] = state;
        if (t == 0)
            break;
        const unsigned way = from.get (t, state);
        if (state == 0)
            state = way == fromRest ? 0 : sustain (from.bestSustain[t]);
        else if (state % 2 == 0)
            state = way == 0 ? state - 1 : state;
        else
            state = way == fromRest          ? 0
                    : way == fromBestSustain ? sustain (from.bestSustain[t])
                    : way == fromOwnSustain  ? state + 1
                                             : state;
    }

    // A note is entered through its attack; it goes on while the state
    // stays its attack or moves on to its sustain.
    for (size_t t = 0; t < count; ++t)
    {
        const int s = states[t];
        if (s == 0)
            continue;
        const int n = (s - 1) / 2;
        const int before = t > 0 ? states[t - 1] : 0;
        const bool continues = before == attack (n) || (before == sustain (n) && s == sustain (n));
        if (continues)
            spans.back().endFrame = (int) t + 1;
        else
            spans.push_back ({ (int) t, (int) t + 1, firstNote + n });
    }
    return spans;
}
}
