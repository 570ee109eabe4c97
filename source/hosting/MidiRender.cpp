/*
 * Runs an audio file through a loaded plug-in block by block and gathers the MIDI it sends into
 * one sequence, then ends any note left sounding and derives the note list from it. Settings and
 * output paths are checked before the input is opened or the plug-in loaded, so a bad argument
 * fails before any audio is read. Each message is stamped with the start time of its block in
 * seconds, so timing resolution is one block.
 */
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

    // With blockPerChunk the block length comes from the analysis setup for this sample rate, and
    // --block is not used.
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
        // Keeping the allocation means the shorter last block needs no new memory.
        buffer.setSize (busChannels, length, false, false, true);
        if (! reader->read (&buffer, 0, length, start, true, true))
            throw RenderError ("reading '" + options.input.getFullPathName().toStdString() + "' failed");
        // The reader may copy a mono channel into the right one as well, so the right channel is
        // silenced here.
        if (silentRight)
            buffer.clear (1, 0, length);

        midi.clear();
        plugin->processBlock (buffer, midi);

        // For example, at 44100 Hz with 512-sample blocks, the third block starts at sample 1024,
        // so its messages are stamped at about 0.0232 s.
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
    // The pairs must be matched first so that noteOffObject is set; a note-on left unmatched gets
    // a note-off at the input's duration.
    juce::MidiMessageSequence endings;
    for (const auto* event : result.midi)
        if (event->message.isNoteOn() && event->noteOffObject == nullptr)
            endings.addEvent (juce::MidiMessage::noteOff (event->message.getChannel(), event->message.getNoteNumber()),
                              result.duration);
    result.midi.addSequence (endings, 0.0);
    // The endings are matched again so that every note-on in result.midi now has its note-off.
    result.midi.updateMatchedPairs();
    result.notes = collectNotes (result.midi, result.duration);
    return result;
}
}
