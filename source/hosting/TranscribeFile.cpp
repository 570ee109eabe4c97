#include "hosting/TranscribeFile.h"

#include "hosting/AudioInput.h"
#include "hosting/OutputFiles.h"
#include "plugin/ParameterTable.h"
#include "transcribe/Transcriber.h"

#include <algorithm>

namespace kelvo::render
{
namespace
{
    // A note's pitch curve as pitch bend from the note's own number: the
    // wheel where the note starts (placed before its note-on), then a
    // message wherever the tracked pitch has moved a cent or more. Frames
    // without a pitch hold the last bend; a bend beyond the range is held
    // at its end.
    void addBends (juce::MidiMessageSequence& midi, const kelvo::transcribe::Transcription& t,
                   const kelvo::transcribe::TranscribedNote& n, int channel, double range)
    {
        const auto wheelFor = [range] (double semitones)
        { return std::clamp ((int) std::lround (8192.0 + semitones / range * 8192.0), 0, 16383); };
        const int first = (int) std::lround (n.onset / t.frameSeconds);
        const int end = std::min ((int) t.track.size(), (int) std::lround (n.offset / t.frameSeconds));
        double sent = 0.0;
        bool any = false;
        for (int f = first; f < end; ++f)
        {
            const auto& frame = t.track[(size_t) f];
            if (! frame.pitched() && any)
                continue;
            const double bend = frame.pitched() ? (double) frame.note - n.note : 0.0;
            if (any && std::abs (bend - sent) < 0.01)
                continue;
            // The first message goes at the note-on's own time, ahead of it.
            midi.addEvent (juce::MidiMessage::pitchWheel (channel, wheelFor (bend)),
                           any ? f * t.frameSeconds : n.onset);
            sent = bend;
            any = true;
        }
    }
}

TranscribedFile transcribeFile (const Options& options, const std::function<void (double)>& progress)
{
    checkSettings (options.settings);
    const int channel = (int) settingValue (options.settings, ParamID::midiChannel, 1.0);
    const int octave = (int) settingValue (options.settings, ParamID::octave, 0.0);
    const double bendRange = bendRangeOf (options.settings);
    checkOutputs (options.input, { options.output, options.csv, options.png });

    auto input = openAudioInput (options.input);
    auto& reader = *input.reader;
    TranscribedFile file;
    auto& result = file.result;
    result.sampleRate = reader.sampleRate;
    result.channels = (int) reader.numChannels;
    result.warnings = input.warnings;
    result.duration = (double) input.length / reader.sampleRate;

    kelvo::transcribe::Transcriber transcriber (reader.sampleRate);
    constexpr int blockSize = 1 << 15;
    juce::AudioBuffer<float> buffer (result.channels, blockSize);
    for (juce::int64 start = 0; start < input.length; start += blockSize)
    {
        const int length = (int) std::min<juce::int64> (blockSize, input.length - start);
        if (! reader.read (&buffer, 0, length, start, true, true))
            throw RenderError ("reading '" + options.input.getFullPathName().toStdString() + "' failed");
        // Mono as the channels' mean, so a stereo file has the level of its channels.
        for (int c = 1; c < result.channels; ++c)
            buffer.addFrom (0, 0, buffer, c, 0, length);
        if (result.channels > 1)
            buffer.applyGain (0, 0, length, 1.0f / (float) result.channels);
        transcriber.push (buffer.getReadPointer (0), length);
        if (progress)
            progress ((double) (start + length) / (double) input.length);
    }
    for (auto& warning : warningsAfterReading (reader))
        result.warnings.push_back (warning);

    auto transcription = transcriber.finish();
    for (const auto& n : transcription.notes)
    {
        const int number = n.note + 12 * octave;
        if (number < 0 || number > 127)
            continue;
        const double offset = std::min (n.offset, result.duration);
        if (options.noteBends)
            addBends (result.midi, transcription, n, channel, bendRange);
        result.midi.addEvent (juce::MidiMessage::noteOn (channel, number, (juce::uint8) n.velocity), n.onset);
        result.midi.addEvent (juce::MidiMessage::noteOff (channel, number), offset);
    }
    result.midi.updateMatchedPairs();
    result.notes = collectNotes (result.midi, result.duration);
    file.track = std::move (transcription.track);
    file.frameSeconds = transcription.frameSeconds;
    return file;
}
}
