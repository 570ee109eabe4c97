#pragma once

#include "MidiRender.h"

// The plug-in's live MIDI made into a file for editing and notation: one
// note per held pitch, placed where it sounds, no pitch bend.
namespace kelvo::render
{
struct NotesSettings
{
    double bendRange = 24.0;       // semitones of a full wheel deflection
    bool keepControllers = true;   // CC 3 and CC 1 stay, shifted like the notes
};

// How long the analysis lags the sound: half its 512-sample window,
// 256 analysis samples at the rate the plug-in analyses this file at.
double analysisDelaySeconds (double sampleRate);

// A pitched chunk whose bent pitch rounds to another semitone than the
// note's, this many chunks in a row, starts a new note at the first of
// them: about 35 ms, longer than vibrato lingers past a semitone's edge.
constexpr int chunksThatMakeANewNote = 3;

// A note shorter than this is heard as part of its neighbours (an attack,
// a slide, a flip of the estimate), not as a pitch of its own, and is
// left out. 50 ms is the usual floor for a note a player means.
constexpr double shortestNoteSeconds = 0.05;

// A note whose level (CC 3) never rises above this is inaudible by the
// plug-in's own measure (quiet hum or noise) and is left out.
constexpr int inaudibleLevel = 2;

// The level is an amplitude, so half of it is 6 dB down. A note ends
// where its level falls below half its peak (the player let go; what
// follows is release or room); while the plug-in keeps the same pitch,
// a level that climbs back to twice its lowest since then is a new
// attack and starts the note again.
constexpr double releaseRatio = 0.5;
constexpr double reattackRatio = 2.0;

juce::MidiMessageSequence notesForEditing (const Result& live, const NotesSettings& settings);
}
