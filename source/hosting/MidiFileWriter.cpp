#include "hosting/MidiRender.h"

#include "hosting/OutputFiles.h"

#include <cmath>
#include <map>

// What a render becomes on disk: the notes it holds, the Standard MIDI File
// (its tick map and the bend-range set-up) and the CSV note list.
namespace kelvo::render
{
std::vector<Note> collectNotes (const juce::MidiMessageSequence& midi, double end)
{
    std::vector<Note> notes;
    std::map<int, size_t> sounding;   // note number -> index in notes

    for (const auto* event : midi)
    {
        const auto& m = event->message;
        if (m.isNoteOff() || m.isNoteOn())
        {
            if (const auto it = sounding.find (m.getNoteNumber()); it != sounding.end())
            {
                notes[it->second].offset = m.getTimeStamp();
                sounding.erase (it);
            }
        }
        if (m.isNoteOn())
        {
            sounding[m.getNoteNumber()] = notes.size();
            notes.push_back ({ m.getTimeStamp(), end, m.getNoteNumber(), m.getVelocity() });
        }
    }
    return notes;
}

TickMap tickMapFor (double sampleRate)
{
    // One tick per d samples, with d the smallest divisor of the rate that
    // keeps ticks per quarter in range and the tempo a whole number of
    // microseconds: ticks then fall exactly on sample positions.
    const auto rate = (long long) sampleRate;
    if ((double) rate == sampleRate && rate > 0)
        for (long long d = 1; d <= rate; ++d)
            if (rate % d == 0 && rate / d <= 32767 && 1000000 % d == 0)
                return { (int) (rate / d), (int) (1000000 / d) };

    return { 25000, 1000000 };   // 40 microseconds per tick
}

TickMap tickMapFor (double sampleRate, double bpm)
{
    if (bpm <= 0.0)
        return tickMapFor (sampleRate);
    const int microsecondsPerQuarter = (int) std::lround (60.0e6 / bpm);
    return { 32736, microsecondsPerQuarter };   // 341 * 96
}

namespace
{
    // The standard set-up of the pitch-bend range, on every channel that
    // bends: RPN 0 (pitch-bend sensitivity) = semitones and 0 cents, then
    // the null RPN so that no later data entry can change it. A General MIDI
    // player assumes 2 semitones until a file says otherwise.
    void addBendRangeSetUp (juce::MidiMessageSequence& track, const juce::MidiMessageSequence& midi, int semitones)
    {
        std::array<bool, 17> bends {};
        for (const auto* event : midi)
            if (event->message.isPitchWheel())
                bends[(size_t) event->message.getChannel()] = true;

        for (int channel = 1; channel <= 16; ++channel)
            if (bends[(size_t) channel])
                for (const auto& [controller, value] :
                     { std::pair { 101, 0 }, { 100, 0 }, { 6, semitones }, { 38, 0 }, { 101, 127 }, { 100, 127 } })
                    track.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 0.0);
    }
}

juce::MemoryBlock midiFileBytes (const juce::MidiMessageSequence& midi, double sampleRate, int bendRange, double bpm)
{
    const auto map = tickMapFor (sampleRate, bpm);
    const double ticksPerSecond = map.ticksPerQuarter * 1.0e6 / map.microsecondsPerQuarter;

    // A delta time takes at most four bytes (2^28 - 1 ticks, about 100
    // minutes at one tick per sample); longer silences are bridged with
    // empty text events.
    constexpr double longestDelta = (1 << 28) - 1;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (map.microsecondsPerQuarter), 0.0);
    addBendRangeSetUp (track, midi, bendRange);
    double lastTick = 0.0;
    for (const auto* event : midi)
    {
        auto message = event->message;
        const double tick = std::round (message.getTimeStamp() * ticksPerSecond);
        for (; tick - lastTick > longestDelta; lastTick += longestDelta)
            track.addEvent (juce::MidiMessage::textMetaEvent (1, {}), lastTick + longestDelta);
        message.setTimeStamp (tick);
        track.addEvent (message);
        lastTick = std::max (lastTick, tick);
    }

    juce::MidiFile file;
    file.setTicksPerQuarterNote (map.ticksPerQuarter);
    file.addTrack (track);

    juce::MemoryOutputStream bytes;
    if (! file.writeTo (bytes, 0))
        throw RenderError ("the MIDI data could not be encoded");
    return bytes.getMemoryBlock();
}

void writeMidiFile (const juce::MidiMessageSequence& midi, double sampleRate, int bendRange, const juce::File& output)
{
    writeSafely (midiFileBytes (midi, sampleRate, bendRange), output);
}

std::string notesAsCsv (const std::vector<Note>& notes)
{
    std::string text = "onset_s,offset_s,note,name,frequency_hz,velocity\n";
    for (const auto& n : notes)
        text += juce::String (n.onset, 6).toStdString() + "," + juce::String (n.offset, 6).toStdString() + ","
                + std::to_string (n.number) + ","
                + juce::MidiMessage::getMidiNoteName (n.number, true, true, 4).toStdString() + ","
                + juce::String (juce::MidiMessage::getMidiNoteInHertz (n.number), 3).toStdString() + ","
                + std::to_string (n.velocity) + "\n";
    return text;
}
}
