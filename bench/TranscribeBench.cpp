// Speed of the offline transcriber (--notes) on one core: every recording
// of the accuracy corpus (../shared/eval/clips) when it is there, else the
// bundled example phrase, one over all of them, and a made melody. Each
// reports its real-time factor (seconds of audio per second of CPU); the
// audio is decoded beforehand, so only the transcription is timed.
#include "CorpusFiles.h"
#include "NoteSynth.h"
#include "transcribe/Transcriber.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
struct Recording
{
    std::string name;
    double rate = 44100.0;
    std::vector<float> mono;
};

std::vector<Recording> loadRecordings()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<Recording> recordings;
    for (const auto& file : corpusRecordingFiles())
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr || reader->numChannels < 1)
            continue;
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        Recording r { file.getFileNameWithoutExtension().toStdString(), reader->sampleRate, {} };
        r.mono.assign (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
        for (int c = 1; c < audio.getNumChannels(); ++c)
            for (size_t i = 0; i < r.mono.size(); ++i)
                r.mono[i] += audio.getSample (c, (int) i);
        recordings.push_back (std::move (r));
    }
    return recordings;
}

// Twenty seconds of a legato line with vibrato at 48 kHz.
Recording madeMelody()
{
    std::vector<SynthNote> notes;
    notes.reserve (40);
    for (int i = 0; i < 40; ++i)
        notes.push_back ({ 0.5 * i, 0.5 * i + 0.45, 55.0 + (i * 7) % 24 });
    SynthVoice voice;
    voice.vibratoCents = 30.0;
    return { "made_melody", 48000.0, synthesise (notes, voice, 48000.0, 20.0) };
}

void BM_Transcribe (benchmark::State& state, const std::vector<const Recording*>& recordings)
{
    double seconds = 0.0;
    for (auto _ : state)
        for (const auto* r : recordings)
        {
            kelvo::transcribe::Transcriber transcriber (r->rate);
            constexpr size_t piece = 1 << 15;   // as the converter reads a file
            for (size_t at = 0; at < r->mono.size(); at += piece)
                transcriber.push (r->mono.data() + at, (int) std::min (piece, r->mono.size() - at));
            benchmark::DoNotOptimize (transcriber.finish().notes.size());
            seconds += (double) r->mono.size() / r->rate;
        }
    state.counters["rtf"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    state.counters["audio_s"] = seconds / (double) state.iterations();
}
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    static auto recordings = loadRecordings();
    static const auto made = madeMelody();
    std::vector<const Recording*> all;
    for (const auto& r : recordings)
    {
        all.push_back (&r);
        benchmark::RegisterBenchmark (("BM_Transcribe/" + r.name).c_str(), BM_Transcribe,
                                      std::vector<const Recording*> { &r })
            ->Unit (benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark ("BM_Transcribe/all", BM_Transcribe, all)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_Transcribe/made_melody", BM_Transcribe, std::vector<const Recording*> { &made })
        ->Unit (benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
