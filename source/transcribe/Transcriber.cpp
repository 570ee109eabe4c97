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
    : settings (transcriberSettings), analysis (sampleRate)
{
}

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
void foldSlidesIntoTheirNotes (std::vector<NoteSpan>& spans, const std::vector<TrackedFrame>& track, const TranscriberSettings& settings)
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

// Where a note ends inside its span. A release is a fall steeper than the
// note's own course: the last fall of the span, from the last frame within
// 1 dB of the loudest since the peak, counts as the release if it is 6 dB
// or more and falls `releaseSlopeDbPerSecond` faster than the level went
// from the peak to its start; a held flute or voice ends where it is
// let go, its room's tail left out. A plucked or struck note fades all
// along, so it ends where it has faded `fadedDb` below its peak, or where
// its span does (the next note, or silence).
int noteEnd (const NoteSpan& span, int peak, const std::vector<TrackedFrame>& track, double frameSeconds, const TranscriberSettings& settings)
{
    const auto level = [&] (int t) { return track[(size_t) t].levelDb; };
    const int last = span.endFrame - 1;
    // The last frame still within 1 dB of the loudest since the peak.
    int fallStart = peak;
    float loudest = level (peak);
    for (int t = peak + 1; t <= last; ++t)
    {
        loudest = std::max (loudest, level (t));
        if (level (t) >= loudest - 1.0f)
            fallStart = t;
    }
    const double fall = level (fallStart) - level (last);
    // The course needs 50 ms to be measured. A note too short for that is
    // let go if it falls as fast as a release does and no string fades.
    const int courseFrames = std::max (2, (int) std::lround (0.05 / frameSeconds));
    if (last > fallStart && fall >= 6.0)
    {
        const double fallRate = fall / ((last - fallStart) * frameSeconds);
        const bool measured = fallStart - peak >= courseFrames;
        const double courseRate = measured ? (level (peak) - level (fallStart)) / ((fallStart - peak) * frameSeconds) : 0.0;
        if (measured ? fallRate - courseRate >= settings.releaseSlopeDbPerSecond : fallRate >= settings.steepReleaseDbPerSecond)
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
        result.notes.push_back ({ s.first * result.frameSeconds, s.end * result.frameSeconds, s.note, velocityFor (s.attackDb, loudest) });
    return result;
}
}
