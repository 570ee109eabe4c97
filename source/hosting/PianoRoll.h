#pragma once

#include "hosting/MidiRender.h"
#include "transcribe/PitchTrack.h"

#include <juce_graphics/juce_graphics.h>

// A picture of a conversion: the notes as bars on a note axis with octave
// labels, the pitch the plug-in sent (note plus bend) as a line over them,
// the input level (CC 3) as a band underneath, time in seconds along the
// bottom and the file's name as the title.
//
// For notes made by the transcriber (--notes) there is no CC 3: the picture
// shows instead what the notes came from, the tracked pitch as a thin line
// through the bars and the level in dB as the band.
namespace kelvo::render
{
struct HeardPitch
{
    const std::vector<kelvo::transcribe::TrackedFrame>& frames;
    double frameSeconds;   // frame i is at i * frameSeconds
};

struct PianoRollLayout
{
    int width = 1600;
    int height = 900;
    juce::Rectangle<int> notes;   // where the bars go
    juce::Rectangle<int> level;   // the CC 3 band
    int lowestNote = 0;
    int highestNote = 0;
    double seconds = 0.0;

    float xOf (double time) const;
    float yOfNote (double note) const;   // the centre of a note's row
    float rowHeight() const;
};

PianoRollLayout pianoRollLayoutFor (const Result& result, double bendRange, const HeardPitch* heard = nullptr);

// bendRange: the semitones a full pitch-wheel deflection means (12 or 24).
juce::Image drawPianoRoll (const Result& result, const juce::String& title, double bendRange,
                           const HeardPitch* heard = nullptr);

// The picture as a PNG file's bytes; throws RenderError.
juce::MemoryBlock pianoRollPng (const Result& result, const juce::String& title, double bendRange,
                                const HeardPitch* heard = nullptr);

inline const juce::Colour pianoRollNoteColour { 0xff3fa9f5 };
inline const juce::Colour pianoRollHeardColour { 0xffe8e8e8 };
inline const juce::Colour pianoRollLevelColour { 0xff6fd46f };
}
