#include "transcribe/Transcriber.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvo::transcribe
{
int velocityFor (float attackPeakDb, float loudestAttackDb)
{
    const double v = 127.0 * std::pow (10.0, ((double) attackPeakDb - loudestAttackDb) / 40.0);
    return std::clamp ((int) std::lround (v), 1, 127);
}

Transcriber::Transcriber (double sampleRate, const TranscriberSettings& transcriberSettings)
    : settings (transcriberSettings),
      analysis (sampleRate)
{}

namespace
{
    // Whether a span's pitch moves on all through it, as a slide passing a
    // semitone does: the median pitch of each third of it steps on by at least
    // `slideStepSemitones` from the third before, the same way both times. A
    // held note's vibrato, or a scoop that settles, does not.
    bool slidesThrough (const NoteSpan& span, const std::vector<TrackedFrame>& track, double step)
    {
        const int length = span.endFrame - span.firstFrame;
        if (length < 6)
            return false;
        std::array<float, 3> medians {};
        for (int third = 0; third < 3; ++third)
        {
            std::vector<float> pitches;
            for (int t = span.firstFrame + third * length / 3; t < span.firstFrame + (third + 1) * length / 3; ++t)
                if (track[(size_t) t].pitched())
                    pitches.push_back (track[(size_t) t].note);
            if (pitches.empty())
                return false;
            std::nth_element (pitches.begin(), pitches.begin() + (long) pitches.size() / 2, pitches.end());
            medians[(size_t) third] = pitches[pitches.size() / 2];
        }
        const double first = medians[1] - medians[0], second = medians[2] - medians[1];
        return first * second > 0.0 && std::abs (first) >= step && std::abs (second) >= step;
    }

    // One note per held pitch through a slide: a span the pitch only slides
    // through, followed without a rest by another, becomes the start of that
    // next note (the slide leads into it, as an attack does, and a synth told
    // of the note at the slide's start, with its bend, sounds the slide).
    void foldSlidesIntoTheirNotes (std::vector<NoteSpan>& spans, const std::vector<TrackedFrame>& track,
                                   const TranscriberSettings& settings)
    {
        // Forwards, so a slide folded into the next span is weighed again with
        // it: a slide over several semitones folds span by span into the note
        // it arrives at.
        for (size_t i = 0; i + 1 < spans.size();)
        {
            auto& slide = spans[i];
            auto& next = spans[i + 1];
            if (slide.endFrame == next.firstFrame && slidesThrough (slide, track, settings.slideStepSemitones))
            {
                next.firstFrame = slide.firstFrame;
                spans.erase (spans.begin() + (long) i);
            }
            else
                ++i;
        }
    }

    // A legato change is heard where the pitch leaves the old note, not where
    // it passes half-way: as one note fades under the next (a sampler's
    // release, a room) the two mix into one pitch that moves from the old to
    // the new over the attack. So a note that follows another without a rest
    // starts at the first frame of the move: walking back from the change, the
    // frames whose pitch lies beyond the old note's own wander (the most its
    // pitch strayed from its median in the new note's direction, over its
    // steady part) and that still lead on towards the new note.
    void startLegatoChangesWherePitchLeaves (std::vector<NoteSpan>& spans, const std::vector<TrackedFrame>& track,
                                             int longestMove)
    {
        for (size_t i = 1; i < spans.size(); ++i)
        {
            auto& before = spans[i - 1];
            auto& after = spans[i];
            if (before.endFrame != after.firstFrame || before.note == after.note)
                continue;
            const float direction = after.note > before.note ? 1.0f : -1.0f;
            // The old note's steady part: its first half, clear of the move.
            const int steadyEnd = before.firstFrame + (after.firstFrame - before.firstFrame) / 2;
            std::vector<float> pitches;
            for (int t = before.firstFrame; t < steadyEnd; ++t)
                if (track[(size_t) t].pitched())
                    pitches.push_back (track[(size_t) t].note);
            if (pitches.size() < 3)
                continue;
            std::nth_element (pitches.begin(), pitches.begin() + (long) pitches.size() / 2, pitches.end());
            const float median = pitches[pitches.size() / 2];
            float wander = 0.0f;
            for (const float p : pitches)
                wander = std::max (wander, (p - median) * direction);
            const float margin = wander + 0.03f;

            int start = after.firstFrame;
            float next = track[(size_t) start].pitched() ? track[(size_t) start].note : median + direction;
            while (start - 1 >= steadyEnd && after.firstFrame - (start - 1) <= longestMove)
            {
                const auto& frame = track[(size_t) start - 1];
                if (! frame.pitched() || (frame.note - median) * direction <= margin
                    || (next - frame.note) * direction < 0.0f)
                    break;
                next = frame.note;
                --start;
            }
            before.endFrame = after.firstFrame = start;
        }
    }

    // The frame where a note's level, from its peak to its last frame, bends
    // from one straight course (in dB) into another: the split that lets two
    // lines fit the levels best, each side at least `least` frames long. Also
    // gives each side's slope in dB a frame.
    struct Bend
    {
        int at = -1;
        double before = 0.0, after = 0.0;
    };

    Bend bendInLevel (const std::vector<TrackedFrame>& track, int peak, int last, int least)
    {
        // Prefix sums of t, t², y, ty and y² (t counted from the peak) make
        // every split's two fits O(1).
        const int count = last - peak + 1;
        std::vector<std::array<double, 5>> sums ((size_t) count + 1, { 0.0, 0.0, 0.0, 0.0, 0.0 });
        for (int i = 0; i < count; ++i)
        {
            const double t = i, y = track[(size_t) peak + (size_t) i].levelDb;
            const auto& s = sums[(size_t) i];
            sums[(size_t) i + 1] = { s[0] + t, s[1] + t * t, s[2] + y, s[3] + t * y, s[4] + y * y };
        }
        // The least-squares line over frames [from, to): its slope and its
        // summed squared error.
        const auto fit = [&] (int from, int to, double& slope)
        {
            std::array<double, 5> s {};
            for (size_t k = 0; k < 5; ++k)
                s[k] = sums[(size_t) to][k] - sums[(size_t) from][k];
            const double n = to - from;
            const double varT = s[1] - s[0] * s[0] / n, covTY = s[3] - s[0] * s[2] / n, varY = s[4] - s[2] * s[2] / n;
            slope = varT > 0.0 ? covTY / varT : 0.0;
            return std::max (0.0, varY - slope * covTY);
        };
        Bend best;
        double bestError = 0.0;
        for (int split = least; split <= count - least; ++split)
        {
            double before = 0.0, after = 0.0;
            // The split frame ends the first line and starts the second.
            const double error = fit (0, split + 1, before) + fit (split, count, after);
            if (best.at < 0 || error < bestError)
                best = { peak + split, before, after }, bestError = error;
        }
        return best;
    }

    // Where a note ends inside its span. A release is a sudden drop of
    // `suddenDropDb` within 50 ms, or a bend in the level from the note's own
    // course into a fall at least `releaseSlopeDbPerSecond` steeper, by 6 dB
    // or more: a held flute or voice ends where it is let go,
    // its room's tail left out, and a struck string where it is damped, though
    // it was fading already. A note that fades all along ends where it has
    // faded `fadedDb` below its peak, or where its span does (the next note,
    // or silence).
    int noteEnd (const NoteSpan& span, int peak, const std::vector<TrackedFrame>& track, double frameSeconds,
                 const TranscriberSettings& settings)
    {
        const auto level = [&] (int t) { return track[(size_t) t].levelDb; };
        const int last = span.endFrame - 1;
        // A course needs 50 ms to be measured. A note too short for two of them
        // is let go where it falls from its last frame near its peak as fast as
        // a release does and no string fades.
        const int courseFrames = std::max (2, (int) std::lround (0.05 / frameSeconds));
        if (last - peak >= 2 * courseFrames)
        {
            // Let go at once into a quiet tail: a sudden drop the level does
            // not climb back from, at the last frame near where it began.
            for (int t = peak; t + courseFrames <= last; ++t)
            {
                if (level (t) - level (t + courseFrames) < settings.suddenDropDb)
                    continue;
                float tail = -150.0f;
                for (int k = t + courseFrames; k <= last; ++k)
                    tail = std::max (tail, level (k));
                if (tail > level (t) - settings.suddenDropDb / 2.0f)
                    continue;
                int end = t;
                while (end < last && level (end + 1) >= level (t) - 1.0f)
                    ++end;
                return end + 1;
            }
            const auto bend = bendInLevel (track, peak, last, courseFrames);
            const double steeper = (bend.before - bend.after) / frameSeconds;
            if (steeper >= settings.releaseSlopeDbPerSecond && level (bend.at) - level (last) >= 6.0f)
                return bend.at + 1;
        }
        else
        {
            int fallStart = peak;
            for (int t = peak + 1; t <= last; ++t)
                if (level (t) >= level (peak) - 1.0f)
                    fallStart = t;
            const double fall = level (fallStart) - level (last);
            if (last > fallStart && fall >= 6.0
                && fall / ((last - fallStart) * frameSeconds) >= settings.steepReleaseDbPerSecond)
                return fallStart + 1;
        }
        for (int t = peak + 1; t < span.endFrame; ++t)
            if (level (t) < level (peak) - settings.fadedDb)
                return t;
        return span.endFrame;
    }
}

Transcription Transcriber::finish()
{
    Transcription result;
    result.frameSeconds = analysis.layout().frameSeconds();
    const auto frames = analysis.finish();
    result.track = trackPitch (frames, result.frameSeconds, settings.track);
    const auto onsets = onsetProbabilities (result.track, result.frameSeconds, settings.onsets);
    auto spans = decodeNotes (result.track, onsets, settings.notes);
    foldSlidesIntoTheirNotes (spans, result.track, settings);
    startLegatoChangesWherePitchLeaves (spans, result.track,
                                        (int) std::lround (settings.longestLegatoMoveSeconds / result.frameSeconds));

    const auto& track = result.track;
    // The attack's peak: the loudest frame of the note's first 50 ms.
    const int attackFrames = std::max (1, (int) std::lround (0.05 / result.frameSeconds));
    struct Shaped
    {
        int first, end, note;
        float attackDb;
    };
    std::vector<Shaped> shaped;
    for (const auto& span : spans)
    {
        // The peak: the first frame within 1 dB of the loudest, so a held
        // note's ripple does not put it at the note's end.
        float loudestDb = -150.0f;
        for (int t = span.firstFrame; t < span.endFrame; ++t)
            loudestDb = std::max (loudestDb, track[(size_t) t].levelDb);
        int peak = span.firstFrame;
        while (track[(size_t) peak].levelDb < loudestDb - 1.0f)
            ++peak;
        const int end = noteEnd (span, peak, track, result.frameSeconds, settings);
        if ((end - span.firstFrame) * result.frameSeconds < settings.shortestNoteSeconds)
            continue;
        float attackDb = -150.0f;
        for (int t = span.firstFrame; t < std::min (end, span.firstFrame + attackFrames); ++t)
            attackDb = std::max (attackDb, track[(size_t) t].levelDb);
        shaped.push_back ({ span.firstFrame, end, span.note, attackDb });
    }

    float loudest = -150.0f;
    for (const auto& s : shaped)
        loudest = std::max (loudest, s.attackDb);
    for (const auto& s : shaped)
        result.notes.push_back (
            { s.first * result.frameSeconds, s.end * result.frameSeconds, s.note, velocityFor (s.attackDb, loudest) });
    return result;
}
}
