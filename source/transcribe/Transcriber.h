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
    // A note ends where its level has fallen this far below its peak: the
    // player has let go and what remains is release or room.
    float releaseDropDb = 10.0f;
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
