#include "transcribe/Transcriber.h"

#include <algorithm>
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

Transcription Transcriber::finish()
{
    Transcription result;
    result.frameSeconds = analysis.layout().frameSeconds();
    const auto frames = analysis.finish();
    result.track = trackPitch (frames, result.frameSeconds, settings.track);
    const auto onsets = onsetProbabilities (result.track, result.frameSeconds, settings.onsets);
    const auto spans = decodeNotes (result.track, onsets, settings.notes);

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
        int peak = span.firstFrame;
        for (int t = span.firstFrame; t < span.endFrame; ++t)
            if (track[(size_t) t].levelDb > track[(size_t) peak].levelDb)
                peak = t;
        int end = peak + 1;
        while (end < span.endFrame && track[(size_t) end].levelDb > track[(size_t) peak].levelDb - settings.releaseDropDb)
            ++end;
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
