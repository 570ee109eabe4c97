// Speed of the analysis: one YIN and one MPM estimate, a whole master-role
// block (44.1 kHz stereo, 512 samples, and 32 samples as live players set
// their buffers) on tone, silence and noise, and a follower-role block. Each
// reports its real-time factor (seconds of audio per second of CPU) and the
// heap allocations per block. BM_SlowestBlocks times each 32-sample block
// at 48 kHz alone: the analysis runs in one block of each chunk, so the
// slowest blocks, not the mean, say what a 32-frame JACK period must hold.
#include "AllocationCounter.h"
#include "SignalBuilder.h"
#include "dsp/NoteStartPitch.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <juce_events/juce_events.h>

using namespace kelvo;

namespace
{
constexpr double hostRate = 44100.0;
constexpr int defaultBlockSize = 512;

boost::circular_buffer<float> toneWindow()
{
    const auto samples = SignalBuilder (11025.0).tone (220.0, 0.05).samples;
    boost::circular_buffer<float> buffer (512);
    for (int i = 0; i < 512; ++i)
        buffer.push_back (samples[(size_t) i]);
    return buffer;
}

void reportAudio (benchmark::State& state, double secondsPerIteration, std::size_t allocations)
{
    state.counters["rtf"] =
        benchmark::Counter (secondsPerIteration * (double) state.iterations(), benchmark::Counter::kIsRate);
    state.counters["allocs/iter"] = benchmark::Counter ((double) allocations / (double) state.iterations());
}

boost::circular_buffer<float> noiseWindow()
{
    const auto samples = SignalBuilder (11025.0).noisyTone (220.0, 0.05, 0.0f, 0.3f, 3).samples;
    boost::circular_buffer<float> buffer (512);
    for (int i = 0; i < 512; ++i)
        buffer.push_back (samples[(size_t) i]);
    return buffer;
}

// Argument: 0 a tone (YIN stops after the lags it needs), 1 noise (no pitch:
// every lag is computed and MPM has to look).
void BM_YinEstimate (benchmark::State& state)
{
    auto window = state.range (0) == 0 ? toneWindow() : noiseWindow();
    Yin yin {};
    const AllocationScope allocations;
    for (auto _ : state)
    {
        Yin_init (&yin, 512, 0.05f);
        yin.sampleRate = 11025;
        benchmark::DoNotOptimize (Yin_getPitch (&yin, &window));
    }
    // One estimate runs per chunk of 128 analysis samples.
    reportAudio (state, 128.0 / 11025.0, allocations.count());
    Yin_free (&yin);
}
BENCHMARK (BM_YinEstimate)->Arg (0)->Arg (1);

void BM_MpmEstimate (benchmark::State& state)
{
    auto window = state.range (0) == 0 ? toneWindow() : noiseWindow();
    PitchMPM mpm (512, 11025.0f);
    const AllocationScope allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize (mpm.getPitch (&window));
    reportAudio (state, 128.0 / 11025.0, allocations.count());
}
BENCHMARK (BM_MpmEstimate)->Arg (0)->Arg (1);

// A note's start measured on the loud stretch of the window. Argument: 0 a
// tone after a lead-in of silence (1.8 periods of 110 Hz), 1 a tone after a
// short lead-in (4.5 periods), 2 E1 through the whole window (the longest
// lags). It runs once per note start, not per chunk.
void BM_NoteStartPitch (benchmark::State& state)
{
    const double frequency = state.range (0) == 2 ? 41.2 : 110.0;
    const int silence = state.range (0) == 0 ? 332 : state.range (0) == 1 ? 32 : 0;
    const auto tone = SignalBuilder (11025.0).tone (frequency, 0.05).samples;
    boost::circular_buffer<float> window (512, 512, 0.0f);
    for (int i = 0; i < 512 - silence; ++i)
        window.push_back (tone[(size_t) i]);
    const float estimate = (float) (frequency * (state.range (0) == 2 ? 1.05 : 1.1));
    NoteStartPitch start;
    const AllocationScope allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize (start.refine (window, estimate, 11025, 255));
    reportAudio (state, 128.0 / 11025.0, allocations.count());
}
BENCHMARK (BM_NoteStartPitch)->Arg (0)->Arg (1)->Arg (2);

std::vector<float> inputFor (int kind)
{
    SignalBuilder signal (hostRate);
    switch (kind)
    {
        case 0: signal.tone (220.0, 2.0); break;
        case 1: signal.silence (2.0); break;
        case 2: signal.noisyTone (220.0, 2.0, 0.0f, 0.3f, 5); break;
        default: signal.noisyTone (220.0, 2.0, 0.0f, 0.003f, 5); break;   // room tone, about -50 dBFS
    }
    return signal.samples;
}

const char* labelFor (int kind)
{
    const char* labels[] = { "tone", "silence", "noise", "quiet noise" };
    return labels[kind];
}

// Host blocks cut from a signal in turn (both channels the same), wrapping
// at its end.
struct BlockFeeder
{
    BlockFeeder (const std::vector<float>& signal, int size)
        : input (signal),
          blockSize (size)
    {}

    juce::AudioBuffer<float>& next()
    {
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, input.data() + offset, blockSize);
        offset = (offset + (size_t) blockSize) % (input.size() - (size_t) blockSize);
        return buffer;
    }

    const std::vector<float>& input;
    int blockSize;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    size_t offset = 0;
};

void runBlocks (benchmark::State& state, KelvoMidiAudioProcessor& processor, const std::vector<float>& input,
                bool publish, int blockSize = defaultBlockSize)
{
    BlockFeeder blocks (input, blockSize);
    juce::MidiBuffer midi;
    auto runOne = [&]
    {
        auto& buffer = blocks.next();
        if (publish)
            KelvoMidiAudioProcessor::publishLevel (0, 0.7f);
        processor.processBlock (buffer, midi);
    };

    runOne();   // the first block may size the MIDI buffer
    const AllocationScope allocations;
    for (auto _ : state)
        runOne();
    reportAudio (state, blockSize / hostRate, allocations.count());
}

// Arguments: the signal (see inputFor) and the host block size.
void BM_MasterBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (1);
    KelvoMidiAudioProcessor processor;
    processor.prepareToPlay (hostRate, blockSize);
    runBlocks (state, processor, inputFor ((int) state.range (0)), false, blockSize);
    state.SetLabel (labelFor ((int) state.range (0)));
}
BENCHMARK (BM_MasterBlock)
    ->Args ({ 0, 512 })
    ->Args ({ 1, 512 })
    ->Args ({ 2, 512 })
    ->Args ({ 3, 512 })
    ->Args ({ 0, 32 })
    ->Args ({ 2, 32 });

void BM_FollowerBlock (benchmark::State& state)
{
    KelvoMidiAudioProcessor processor;
    processor.getParameters().getParameter ("master")->setValueNotifyingHost (0.0f);
    processor.prepareToPlay (hostRate, defaultBlockSize);
    runBlocks (state, processor, inputFor (0), true);
}
BENCHMARK (BM_FollowerBlock);

// Argument: the signal (see inputFor). Counters: the 99.9th percentile and
// the slowest block in microseconds, and the slowest as a share of the
// 32-frame period (667 us at 48 kHz).
void BM_SlowestBlocks (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 32;
    KelvoMidiAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    const auto input = inputFor ((int) state.range (0));
    BlockFeeder blocks (input, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> micros;
    micros.reserve (1u << 22);
    for (auto _ : state)
    {
        auto& buffer = blocks.next();
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const auto end = std::chrono::steady_clock::now();
        if (micros.size() < micros.capacity())
            micros.push_back (std::chrono::duration<double, std::micro> (end - start).count());
    }
    std::sort (micros.begin(), micros.end());
    const double period = blockSize / rate * 1.0e6;
    state.counters["p99.9_us"] = micros[micros.size() * 999 / 1000];
    state.counters["max_us"] = micros.back();
    state.counters["max/period"] = micros.back() / period;
    state.SetLabel (labelFor ((int) state.range (0)));
}
BENCHMARK (BM_SlowestBlocks)->Arg (0)->Arg (2)->Arg (3);
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
