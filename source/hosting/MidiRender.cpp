#include "hosting/MidiRender.h"

#include "dsp/AnalysisRate.h"
#include "dsp/Decimator.h"
#include "hosting/AudioInput.h"
#include "hosting/OutputFiles.h"
#include "hosting/PluginHost.h"
#include "plugin/ParameterSettings.h"
#include "plugin/ParameterTable.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace kelvo;

namespace kelvo::render
{
namespace
{
    void applySettings (juce::AudioPluginInstance& plugin, const std::vector<ResolvedSetting>& settings)
    {
        for (const auto& setting : settings)
        {
            auto* parameter = kelvo::hosting::findParameter (plugin, setting.id);
            if (parameter == nullptr)
                throw RenderError ("--set: the plug-in has no parameter '" + setting.id.toStdString() + "'");
            parameter->setValueNotifyingHost (setting.normalised);
        }
    }
}

void checkSettings (const std::vector<Setting>& settings) { kelvo::resolveSettings (settings); }

double settingValue (const std::vector<Setting>& settings, const char* id, double fallback)
{
    double value = fallback;
    for (const auto& setting : settings)
        if (setting.id == id)
            value = settingNumber (setting);
    return value;
}

double bendRangeOf (const std::vector<Setting>& settings)
{
    return settingValue (settings, ParamID::pitchbendRange, 1.0) != 0.0 ? 24.0 : 12.0;
}

Result render (const Options& options, const std::function<void (double)>& progress)
{
    if (options.blockSize < 1 || options.blockSize > 1 << 20)
        throw RenderError ("--block must be between 1 and 1048576 samples");
    const auto settings = kelvo::resolveSettings (options.settings);

    checkOutputs (options.input, { options.output, options.csv, options.png });

    auto input = openAudioInput (options.input);
    auto& reader = input.reader;
    const auto total = input.length;
    Result result;
    result.sampleRate = reader->sampleRate;
    result.channels = (int) reader->numChannels;
    result.warnings = input.warnings;
    result.duration = (double) total / reader->sampleRate;

    const int blockSize =
        options.blockPerChunk ? Decimator::maxChunk * chooseAnalysisSetup (reader->sampleRate).step : options.blockSize;
    // An LV2 plug-in's ports are fixed (stereo): a mono file goes to the left
    // input with the right one silent, which the analysis sums to the same
    // signal as a mono bus.
    const bool silentRight = result.channels == 1 && kelvo::hosting::isLv2Bundle (options.plugin);
    const int busChannels = silentRight ? 2 : result.channels;
    juce::String error;
    auto plugin = kelvo::hosting::loadPlugin (options.plugin, reader->sampleRate, blockSize, busChannels, error);
    if (plugin == nullptr)
        throw RenderError ("cannot load the plug-in: " + error.toStdString());
    applySettings (*plugin, settings);

    juce::AudioBuffer<float> buffer (busChannels, blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        const int length = (int) std::min<juce::int64> (blockSize, total - start);
        buffer.setSize (busChannels, length, false, false, true);
        if (! reader->read (&buffer, 0, length, start, true, true))
            throw RenderError ("reading '" + options.input.getFullPathName().toStdString() + "' failed");
        if (silentRight)
            buffer.clear (1, 0, length);

        midi.clear();
        plugin->processBlock (buffer, midi);

        const double time = (double) start / reader->sampleRate;
        for (const auto metadata : midi)
            result.midi.addEvent (metadata.getMessage(), time);

        if (progress)
            progress ((double) (start + length) / (double) total);
    }

    plugin->releaseResources();
    for (auto& warning : warningsAfterReading (*reader))
        result.warnings.push_back (warning);

    // A note still sounding when the input ends is ended there, so every
    // file the tool writes is complete.
    result.midi.updateMatchedPairs();
    juce::MidiMessageSequence endings;
    for (const auto* event : result.midi)
        if (event->message.isNoteOn() && event->noteOffObject == nullptr)
            endings.addEvent (juce::MidiMessage::noteOff (event->message.getChannel(), event->message.getNoteNumber()),
                              result.duration);
    result.midi.addSequence (endings, 0.0);
    result.midi.updateMatchedPairs();
    result.notes = collectNotes (result.midi, result.duration);
    return result;
}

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
