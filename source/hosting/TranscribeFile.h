#pragma once

#include "hosting/MidiRender.h"

#include "transcribe/PitchTrack.h"

// --notes: a recording made into notes for editing by the offline
// transcriber, read from the file directly (no plug-in involved): one note
// per held pitch, placed where it sounds, its velocity from its attack, no
// pitch bend or controllers.
namespace kelvo::render
{
struct TranscribedFile
{
    Result result;
    std::vector<kelvo::transcribe::TrackedFrame> track;   // the pitch track the notes came from
    double frameSeconds = 0.0;
};

// The MIDI channel and the octave shift come from the settings, as the
// plug-in's do. Progress (0..1) is reported while the file is read.
TranscribedFile transcribeFile (const Options& options, const std::function<void (double)>& progress = {});
}
