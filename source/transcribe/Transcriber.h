#pragma once

#include "transcribe/NoteModel.h"
#include "transcribe/Onsets.h"
#include "transcribe/PitchAnalysis.h"
#include "transcribe/PitchTrack.h"

#include <vector>

// A whole recording made into notes for editing: pitch candidates frame by
// frame while the file is read, then the best pitch track, the onsets and
// the note model over all of it. Memory grows with the file by about 80
// bytes a frame (170 frames a second), never with its samples.
namespace kelvo::transcribe
{
struct TranscribedNote
{
    double onset;    // seconds
    double offset;   // seconds
    int note;        // MIDI note number
    int velocity;    // 1 .. 127
};

struct Transcription
{
    std::vector<TranscribedNote> notes;
    std::vector<TrackedFrame> track;   // frame i is centred on i * frameSeconds
    double frameSeconds = 0.0;
};

struct TranscriberSettings
{
    TrackSettings track;
    OnsetSettings onsets;
    NoteModelSettings notes;
    // Notes shorter than this are slips between notes, not notes.
    double shortestNoteSeconds = 0.05;
    // A note ends where it is let go: where its level begins a fall this
    // much steeper (dB a second) than its course so far, as a release into
    // silence or a room is; a note that fades all along (a plucked string)
    // ends where it has faded `fadedDb` below its peak.
    double releaseSlopeDbPerSecond = 20.0;
    float fadedDb = 30.0f;
    // A fall of this much within 50 ms that the level does not climb back
    // from is a note let go at once, whatever came after: no string or
    // room fades so fast (200 dB a second).
    float suddenDropDb = 10.0f;
    // A note too short to show its course is let go where it falls this
    // fast: faster than any string or bell fades (they stay under about
    // 40 dB a second), as slow as a held note's release.
    double steepReleaseDbPerSecond = 60.0;
    // A note whose pitch steps on by this much from each third of it to the
    // next is a slide passing through, folded into the note it leads to.
    double slideStepSemitones = 0.2;
    // The longest a legato change's pitch move may reach back before the
    // pitch passes half-way: a release or an attack, not a slide.
    double longestLegatoMoveSeconds = 0.08;
};

class Transcriber
{
public:
    explicit Transcriber (double sampleRate, const TranscriberSettings& settings = {});

    // Mono samples, in pieces of any length.
    void push (const float* mono, int count) { analysis.push (mono, count); }
    // Call once, after the last push.
    Transcription finish();

private:
    TranscriberSettings settings;
    PitchAnalysis analysis;
};

// Velocity from an attack's peak level against the loudest attack of the
// file, by the General MIDI / DLS convention that a velocity v sounds
// 40 log10 (127 / v) dB below full: the loudest note gets 127, one 20 dB
// softer 40, one 40 dB softer 13.
int velocityFor (float attackPeakDb, float loudestAttackDb);
}
