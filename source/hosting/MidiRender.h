#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/ParameterSettings.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Offline conversion: feeds an audio file through a hosted instance of the
// plug-in block by block and writes the MIDI it sends as a Standard MIDI File.
// The render is in MidiRender.cpp, the settings in RenderSettings.cpp, the
// files it writes in MidiFileWriter.cpp.
namespace kelvo::render
{
// A failure the user can act on; what() is the whole message.
struct RenderError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

using Setting = kelvo::ParameterSetting;

struct Options
{
    juce::File input;
    juce::File output;
    juce::File csv;   // where the note list goes, if anywhere
    juce::File png;   // where the piano roll goes, if anywhere
    juce::File plugin;
    int blockSize = 512;
    // One analysis chunk per block instead: every chunk's messages carry
    // that chunk's own start time, whatever the file's rate.
    bool blockPerChunk = false;
    // --notes --bends: each note's pitch curve as pitch bend.
    bool noteBends = false;
    double bpm = 0.0;   // --bpm: a tempo for the file (0: the default map)
    std::vector<Setting> settings;
};

struct Note
{
    double onset;
    double offset;
    int number;
    int velocity;
};

struct Result
{
    juce::MidiMessageSequence midi;   // time stamps in seconds: each block's start
    std::vector<Note> notes;
    double duration = 0.0;
    double sampleRate = 0.0;
    int channels = 0;
    std::vector<std::string> warnings;   // worth telling, not worth stopping for
};

// Renders the whole input; progress (0..1) is reported after each block.
// Settings are checked against the plug-in's parameter table first.
Result render (const Options& options, const std::function<void (double)>& progress = {});

// Checks every --set against the plug-in's parameter table (name, number,
// range); throws RenderError.
void checkSettings (const std::vector<Setting>& settings);

// A checked setting's plain value (the last given), or `fallback`.
double settingValue (const std::vector<Setting>& settings, const char* id, double fallback);

// The bend range the settings give: 24 semitones, or 12 with
// pitchbend_range=0, as in the plug-in.
double bendRangeOf (const std::vector<Setting>& settings);

// Sets each checked setting on a loaded plug-in; throws RenderError for a
// parameter the plug-in does not have.
void applySettings (juce::AudioPluginInstance& plugin, const std::vector<ResolvedSetting>& settings);

// Notes from note-on/off pairs; a note still on at the end lasts to `end`.
std::vector<Note> collectNotes (const juce::MidiMessageSequence& midi, double end);

// A type-0 file whose tempo map makes ticks land exactly on the given
// times where the sample rate allows it (one tick per sample, or per few
// samples). A file with pitch bend first sets each bending channel's bend
// range to bendRange semitones (RPN 0). Throws RenderError.
// With a tempo (beats a minute, --bpm) the file states it, so a DAW draws
// bars at that tempo, and its ticks are chosen to keep every time as it is.
juce::MemoryBlock midiFileBytes (const juce::MidiMessageSequence& midi, double sampleRate, int bendRange,
                                 double bpm = 0.0);

// The same, written through writeSafely (OutputFiles.h).
void writeMidiFile (const juce::MidiMessageSequence& midi, double sampleRate, int bendRange, const juce::File& output);

// One line per note: onset and offset in seconds, note number and name,
// the note's equal-tempered frequency (A4 = 440 Hz) and velocity.
std::string notesAsCsv (const std::vector<Note>& notes);

// Ticks per quarter note and microseconds per quarter note used for a rate.
struct TickMap
{
    int ticksPerQuarter;
    int microsecondsPerQuarter;
};
TickMap tickMapFor (double sampleRate);
// At a given tempo: the most ticks a quarter note a file can hold (32767
// at most, a multiple of 96), so a tick stays well under a millisecond.
TickMap tickMapFor (double sampleRate, double bpm);
}
