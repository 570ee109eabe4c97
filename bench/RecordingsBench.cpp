// Speed on real material: the built module, hosted as a DAW hosts it, runs
// the master path over whole recordings in 512-sample blocks. One benchmark
// per recording of the accuracy corpus (../shared/eval/clips) when it is
// there, else the bundled example phrase, and one over all of them. Each
// reports its real-time factor (seconds of audio per second of CPU).
#include "BuiltBundle.h"
#include "CorpusFiles.h"
#include "hosting/PluginHost.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
constexpr int blockSize = 512;

struct Recording
{
    std::string name;
    double rate = 44100.0;
    juce::AudioBuffer<float> audio;
};

std::vector<Recording> loadRecordings()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<Recording> recordings;
    for (const auto& file : corpusRecordingFiles())
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 2)
            continue;
        Recording r;
        r.name = file.getFileNameWithoutExtension().toStdString();
        r.rate = reader->sampleRate;
        r.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&r.audio, 0, r.audio.getNumSamples(), 0, true, true);
        recordings.push_back (std::move (r));
    }
    return recordings;
}

// Runs a whole recording through a hosted instance; returns its duration.
double runThrough (juce::AudioPluginInstance& plugin, const Recording& r, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    const int channels = r.audio.getNumChannels();
    for (int at = 0; at + blockSize <= r.audio.getNumSamples(); at += blockSize)
    {
        for (int channel = 0; channel < channels; ++channel)
            block.copyFrom (channel, 0, r.audio, channel, at, blockSize);
        plugin.processBlock (block, midi);
        benchmark::DoNotOptimize (midi.getNumEvents());
    }
    return (double) (r.audio.getNumSamples() / blockSize * blockSize) / r.rate;
}

void BM_Recordings (benchmark::State& state, const std::vector<const Recording*>& recordings)
{
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    for (const auto* r : recordings)
    {
        juce::String error;
        plugins.push_back (kelvo::hosting::loadPlugin (kelvo::testing::builtBundle(), r->rate, blockSize,
                                                       r->audio.getNumChannels(), error));
        if (plugins.back() == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
    }

    juce::AudioBuffer<float> block (2, blockSize);
    double seconds = 0.0;
    for (auto _ : state)
        for (size_t i = 0; i < recordings.size(); ++i)
            seconds += runThrough (*plugins[i], *recordings[i], block);

    state.counters["rtf"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    state.counters["audio_s"] = seconds / (double) state.iterations();
}
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize (&argc, argv);

    static const auto recordings = loadRecordings();
    std::vector<const Recording*> all;
    for (const auto& r : recordings)
    {
        all.push_back (&r);
        benchmark::RegisterBenchmark (("BM_Recording/" + r.name).c_str(), BM_Recordings,
                                      std::vector<const Recording*> { &r })
            ->Unit (benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark ("BM_Recording/all", BM_Recordings, all)->Unit (benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
