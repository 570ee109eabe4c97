#pragma once

#include "dsp/AnalysisLowPass.h"
#include "dsp/NoteStartPitch.h"
#include "dsp/PitchMPM.h"
#include "dsp/YinFloat.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <memory>

namespace kelvo
{
// What the note rules read from the parameters; the processor fills it once
// per host block so a chunk never sees a half-changed set.
struct NoteSettings
{
    float inputGain = 1.0f;    // pre-gain on the analysis samples
    int octave = 0;            // added to the note, in octaves
    bool snappy = false;       // level from the short window always
    bool modulation = false;   // send CC 1
    float modulationThreshold = 0.6f;
    float modulationMin = 0.53f;
    float modulationMax = 1.0f;
    int channel = 1;                // 1..16
    bool bendRangeTwelve = false;   // +-12 semitones, folded; otherwise +-24
};

// Receives a chunk's output: MIDI messages in the order they are decided,
// and the level published for followers.
class NoteSink
{
public:
    virtual void addMessage (const juce::MidiMessage& message) = 0;
    virtual void publishLevel (float level) = 0;

protected:
    ~NoteSink() = default;
};

// A count stated in chunks of 256 analysis samples, rescaled to chunks of chunkLength.
int stepsForChunk (int steps, int chunkLength);

// The master role's analysis: one chunk of analysis-rate samples at a time,
// low-pass filtered into a 512-sample and a 256-sample window; YIN on the
// long window, MPM when YIN finds nothing; then the note, bend and controller
// rules. Runs on the audio thread: everything is sized in the constructor.
class NoteEngine
{
public:
    NoteEngine();
    ~NoteEngine();

    // A new analysis rate: sets the filter; the windows and note state carry on.
    void prepare (int analysisRate);

    // samples are filtered in place. Any length from 1 up; the host path
    // always gives chunks of 128.
    void processChunk (float* samples, int length, const NoteSettings& settings, NoteSink& sink);

    // The level of the last chunk (read by the editor on its own thread).
    float level() const noexcept { return currentLevel.load (std::memory_order_relaxed); }

    // Counters stop here during long silences instead of overflowing; no rule
    // looks at values above 10240 (the velocity gap for one-sample chunks).
    static constexpr int counterCeiling = 1 << 16;

    static constexpr int windowLength = 512;
    static constexpr int shortWindowLength = 256;
    // YIN compares the window's first half with itself up to this lag on.
    static constexpr int yinLongestLag = windowLength / 2 - 1;

private:
    struct Estimate
    {
        bool pitched = false;
        float pitch = -1.0f;
    };

    void filterAndStore (float* samples, int length, float inputGain);
    Estimate estimatePitch (bool silent);
    static double noteValueOf (float pitch, const NoteSettings& settings);
    void emitPitchedChunk (float pitch, int length, const NoteSettings& settings, NoteSink& sink);
    void emitPitchlessChunk (const NoteSettings& settings, NoteSink& sink);
    void addModulation (float levelNow, const NoteSettings& settings, NoteSink& sink);

    std::atomic<float> currentLevel { 0.0f };
    int lastNote = 60;
    int pitchMissCount = 0;
    int silenceCount = 0;
    float lastPitch = 220.0f;
    bool noteActive = false;
    int analysisRate = 44100;

    boost::circular_buffer<float> window;
    boost::circular_buffer<float> shortWindow;
    AnalysisLowPass lowPass;
    Yin yin {};
    std::unique_ptr<PitchMPM> mpm;
    NoteStartPitch noteStart;
};
}
