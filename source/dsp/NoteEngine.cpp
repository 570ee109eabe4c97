#include "dsp/NoteEngine.h"

#include "dsp/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo
{
namespace
{
    constexpr float yinThreshold = 0.05f;
    constexpr double mpmAcceptRatio = 1.8;   // MPM's answer must stay below this times the last pitch
    constexpr int silentChunksWithNoteOff = 4;
    constexpr int pitchMissChunks = 5;      // in chunks of 256 samples
    constexpr int velocityGapChunks = 40;   // in chunks of 256 samples

    // Extremes of a buffer, folded from an initial range of [+1, -1].
    struct Extremes
    {
        float lowest = 1.0f;
        float highest = -1.0f;

        float halfSpan() const { return std::abs ((highest - lowest) * 0.5f); }
        bool allZero() const { return lowest == 0.0f && highest == 0.0f; }
    };

    // Min and max are exact, so folding many lanes at a time and then the
    // lanes gives the same result as folding sample by sample. Compiled for
    // AVX-512, AVX2 and baseline x86-64.
    using Lanes4 = float __attribute__ ((vector_size (16)));
    using Lanes8 = float __attribute__ ((vector_size (32)));
    using Lanes16 = float __attribute__ ((vector_size (64)));

    template <typename Lanes>
    inline __attribute__ ((always_inline)) void foldExtremesKernel (Extremes& e, const float* samples,
                                                                    std::size_t count)
    {
        constexpr std::size_t lanes = sizeof (Lanes) / sizeof (float);
        std::size_t i = 0;
        if (count >= lanes)
        {
            Lanes low, high;
            std::memcpy (&low, samples, sizeof (low));
            high = low;
            for (i = lanes; i + lanes <= count; i += lanes)
            {
                Lanes v;
                std::memcpy (&v, samples + i, sizeof (v));
                low = v < low ? v : low;
                high = v > high ? v : high;
            }
            for (std::size_t k = 0; k < lanes; ++k)
            {
                e.lowest = std::min (e.lowest, low[k]);
                e.highest = std::max (e.highest, high[k]);
            }
        }
        for (; i < count; ++i)
        {
            e.lowest = std::min (e.lowest, samples[i]);
            e.highest = std::max (e.highest, samples[i]);
        }
    }

    __attribute__ ((target ("avx512f"))) void foldExtremesAvx512 (Extremes& e, const float* x, std::size_t n)
    {
        foldExtremesKernel<Lanes16> (e, x, n);
    }
    __attribute__ ((target ("avx2"))) void foldExtremesAvx2 (Extremes& e, const float* x, std::size_t n)
    {
        foldExtremesKernel<Lanes8> (e, x, n);
    }
    void foldExtremesBaseline (Extremes& e, const float* x, std::size_t n) { foldExtremesKernel<Lanes4> (e, x, n); }

    using FoldFunction = void (*) (Extremes&, const float*, std::size_t);

    void foldExtremes (Extremes& e, const float* x, std::size_t n)
    {
        forCpu<FoldFunction> (foldExtremesAvx512, foldExtremesAvx2, foldExtremesBaseline) (e, x, n);
    }

    // Extremes of the ring's oldest `count` samples.
    Extremes extremesOf (const boost::circular_buffer<float>& ring, std::size_t count)
    {
        Extremes e;
        const auto one = ring.array_one();
        const std::size_t inOne = std::min (count, one.second);
        foldExtremes (e, one.first, inOne);
        foldExtremes (e, ring.array_two().first, count - inOne);
        return e;
    }

    Extremes combined (const Extremes& a, const Extremes& b)
    {
        return { std::min (a.lowest, b.lowest), std::max (a.highest, b.highest) };
    }

    // trunc(127 * x) limited to the MIDI data range; safe for any float.
    int controllerValue (float x)
    {
        const float scaled = 127.0f * x;
        if (! (scaled > 0.0f))
            return 0;
        return scaled >= 127.0f ? 127 : static_cast<int> (scaled);
    }

    int saturatingIncrement (int count) { return std::min (count + 1, NoteEngine::counterCeiling); }

    // Appends samples to a ring that is always full: the oldest slots are
    // overwritten in (at most) two copies and the ring's start moves past
    // them, which for a full ring only moves its pointers. A push per sample
    // updates the ring's bookkeeping in memory for every sample.
    void appendToRing (boost::circular_buffer<float>& ring, const float* samples, int length)
    {
        const auto count = static_cast<std::size_t> (length);
        if (! ring.full() || count >= ring.size())
        {
            for (std::size_t i = 0; i < count; ++i)
                ring.push_back (samples[i]);
            return;
        }

        const auto oldest = ring.array_one();
        const std::size_t inFirst = std::min (count, oldest.second);
        std::copy (samples, samples + inFirst, oldest.first);
        std::copy (samples + inFirst, samples + count, ring.array_two().first);
        ring.rotate (ring.begin() + static_cast<std::ptrdiff_t> (count));
    }

    void zeroNonFinite (boost::circular_buffer<float>& ring)
    {
        for (auto& sample : ring)
            if (! std::isfinite (sample))
                sample = 0.0f;
    }
}

int stepsForChunk (int steps, int chunkLength)
{
    if (chunkLength == 256)
        return steps;

    return static_cast<int> (steps / (std::max (1, chunkLength) * 0.00390625));
}

NoteEngine::NoteEngine()
    : window (windowLength, windowLength, 0.0f),
      shortWindow (shortWindowLength, shortWindowLength, 0.0f),
      mpm (std::make_unique<PitchMPM> (windowLength, 44100.0f))
{
    // Allocates YIN's buffers here rather than in the first estimate, on the audio thread.
    Yin_init (&yin, static_cast<std::int16_t> (windowLength), yinThreshold);
}

NoteEngine::~NoteEngine() { Yin_free (&yin); }

void NoteEngine::prepare (int newAnalysisRate)
{
    analysisRate = newAnalysisRate;
    lowPass.setForAnalysisRate (analysisRate);
}

void NoteEngine::filterAndStore (float* samples, int length, float inputGain)
{
    for (int i = 0; i < length; ++i)
    {
        const float x = samples[i] * inputGain;
        samples[i] = std::isfinite (x) ? x : 0.0f;   // a NaN or infinity would poison the filter for good
    }

    lowPass.process (samples, samples, length);

    appendToRing (window, samples, length);
    appendToRing (shortWindow, samples, length);

    // Huge but finite input can still overflow the filter; start it afresh
    // rather than carry a non-finite state into every later chunk.
    if (! std::isfinite (samples[length - 1]))
    {
        lowPass.reset();
        zeroNonFinite (window);
        zeroNonFinite (shortWindow);
    }
}

NoteEngine::Estimate NoteEngine::estimatePitch (bool silent)
{
    // Neither estimator can find a pitch in a window of zeros; skip them.
    if (silent)
        return {};

    Yin_init (&yin, static_cast<std::int16_t> (windowLength), yinThreshold);
    yin.sampleRate = analysisRate;
    const float yinPitch = Yin_getPitch (&yin, &window);

    if (yinPitch != -1.0f && yinPitch > 0.0f && std::isfinite (yinPitch))
        return { true, yinPitch };

    mpm->sampleRate = static_cast<float> (analysisRate);
    const float mpmPitch = mpm->getPitch (&window);

    if (mpmPitch != -1.0f && static_cast<double> (mpmPitch) < mpmAcceptRatio * static_cast<double> (lastPitch))
        return { true, mpmPitch };

    return {};
}

void NoteEngine::processChunk (float* samples, int length, const NoteSettings& settings, NoteSink& sink)
{
    if (length <= 0)
        return;

    filterAndStore (samples, length, settings.inputGain);

    // The short window holds the same newest samples as the long one, so the
    // long window's extremes are those of its older part and the short one's.
    const auto shortExtremes = extremesOf (shortWindow, shortWindow.size());
    const float shortLevel = shortExtremes.halfSpan();
    const auto windowExtremes = combined (extremesOf (window, window.size() - shortWindow.size()), shortExtremes);
    const float longLevel = windowExtremes.halfSpan();

    const auto estimate = estimatePitch (windowExtremes.allZero());
    pitchMissCount = estimate.pitched ? 0 : saturatingIncrement (pitchMissCount);

    // Just after the pitch is lost the short window shows the fall sooner.
    const bool recentMiss = ! estimate.pitched && pitchMissCount < stepsForChunk (pitchMissChunks, length);
    currentLevel.store (settings.snappy || recentMiss ? shortLevel : longLevel, std::memory_order_relaxed);

    if (estimate.pitched)
        emitPitchedChunk (estimate.pitch, length, settings, sink);
    else
        emitPitchlessChunk (settings, sink);
}

double NoteEngine::noteValueOf (float pitch, const NoteSettings& settings)
{
    float frequency = pitch;
    if (settings.octave != 0)
        frequency = static_cast<float> (frequency * std::pow (2.0, settings.octave));

    const double noteValue = std::log (frequency / 440.0) / std::log (2.0) * 12.0 + 69.0;
    return noteValue < 0.0 ? 0.0 : std::min (noteValue, 127.0);
}

void NoteEngine::emitPitchedChunk (float pitch, int length, const NoteSettings& settings, NoteSink& sink)
{
    lastPitch = pitch;
    const int channel = settings.channel;

    double noteValue = noteValueOf (pitch, settings);

    if (! noteActive)
    {
        // The note number comes from the stretch of the window that holds
        // the tone; later chunks bend relative to it.
        noteActive = true;
        noteValue = noteValueOf (noteStart.refine (window, pitch, analysisRate, yinLongestLag), settings);
        const int note = static_cast<int> (std::round (noteValue));
        const int velocity = silenceCount <= stepsForChunk (velocityGapChunks, length) ? 127 : 126;
        sink.addMessage (juce::MidiMessage::noteOff (channel, lastNote));
        sink.addMessage (juce::MidiMessage::noteOn (channel, note, static_cast<juce::uint8> (velocity)));
        lastNote = note;
    }

    // Bend relative to the sounding note. Range 12 folds larger deviations
    // back into the range; range 24 bends fully when the deviation exceeds it.
    float deviation = static_cast<float> (noteValue - lastNote);
    float range = 24.0f;
    if (settings.bendRangeTwelve)
    {
        range = 12.0f;
        if (std::abs (deviation) > 12.0f)
            deviation = deviation - 12.0f * std::trunc (deviation / 12.0f);
    }
    else if (std::abs (deviation) > 24.0f)
    {
        range = std::abs (deviation);
    }

    sink.addMessage (
        juce::MidiMessage::pitchWheel (channel, juce::MidiMessage::pitchbendToPitchwheelPos (deviation, range)));

    const float levelNow = level();
    sink.addMessage (juce::MidiMessage::controllerEvent (channel, 3, controllerValue (levelNow)));
    sink.publishLevel (levelNow);
    addModulation (levelNow, settings, sink);

    silenceCount = 0;
}

void NoteEngine::addModulation (float levelNow, const NoteSettings& settings, NoteSink& sink)
{
    if (! settings.modulation)
        return;

    const float amount =
        levelNow > settings.modulationThreshold
            ? std::min (settings.modulationMax, settings.modulationMin + (levelNow - settings.modulationThreshold))
            : settings.modulationMin;
    sink.addMessage (juce::MidiMessage::controllerEvent (settings.channel, 1, controllerValue (amount)));
}

void NoteEngine::emitPitchlessChunk (const NoteSettings& settings, NoteSink& sink)
{
    if (silenceCount < silentChunksWithNoteOff)
    {
        sink.addMessage (juce::MidiMessage::controllerEvent (settings.channel, 3, 0));
        sink.publishLevel (0.0f);
        if (settings.modulation)
            sink.addMessage (
                juce::MidiMessage::controllerEvent (settings.channel, 1, controllerValue (settings.modulationMin)));
        sink.addMessage (juce::MidiMessage::noteOff (settings.channel, lastNote));
    }

    silenceCount = saturatingIncrement (silenceCount);
    noteActive = false;
}
}
