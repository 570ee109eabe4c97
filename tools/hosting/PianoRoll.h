#pragma once

#include "MidiRender.h"

#include <juce_graphics/juce_graphics.h>

// A picture of a conversion: the notes as bars on a note axis with octave
// labels, the pitch the plug-in sent (note plus bend) as a line over them,
// the input level (CC 3) as a band underneath, time in seconds along the
// bottom and the file's name as the title.
namespace kelvo::render
{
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

PianoRollLayout pianoRollLayoutFor (const Result& result, double bendRange);

// bendRange: the semitones a full pitch-wheel deflection means (12 or 24).
juce::Image drawPianoRoll (const Result& result, const juce::String& title, double bendRange);

// The picture as a PNG file's bytes; throws RenderError.
juce::MemoryBlock pianoRollPng (const Result& result, const juce::String& title, double bendRange);

inline const juce::Colour pianoRollNoteColour { 0xff3fa9f5 };
}
