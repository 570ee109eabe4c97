#pragma once

#include "AnalysisLowPass.h"
#include "Decimator.h"
#include "DeviceHandover.h"
#include "LevelTable.h"
#include "MidiDeviceLayer.h"
#include "Parameters.h"
#include "PitchMPM.h"
#include "YinFloat.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_dsp/juce_dsp.h>

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <memory>
#include <mutex>

// Turns a monophonic signal into MIDI (master role), or follows the level a
// master publishes and applies it as a gain (follower role, "Master" off).
class KelvoMidiAudioProcessor : public juce::AudioProcessor
{
public:
    KelvoMidiAudioProcessor();
    // With another way to reach MIDI output devices (tests use a recording one).
    explicit KelvoMidiAudioProcessor (std::shared_ptr<MidiDeviceLayer> devices);
    ~KelvoMidiAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // One chunk of analysis samples (at most 128) through the note engine:
    // filters in[] into out[], tracks pitch and level, adds MIDI at position 0.
    void processBlockPartial (const float* in, float* out, int length, juce::MidiBuffer& midiMessages);

    // Follower role: applies the newest level of this instance's port as a gain.
    void processBlockSecondPart (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages);

    // External MIDI output, chosen by name or by the midiDevice parameter.
    // Called from non-audio threads only (the host's, the editor's).
    void setMidiOutputDevice (const juce::String& deviceName);
    void closeMidiOutputDevice();
    void loadExternalMIDI();
    bool isExternalDeviceOpen() const noexcept { return midiOutput.isOpen(); }
    juce::Array<juce::MidiDeviceInfo> listMidiOutputDevices() const { return deviceLayer->listDevices(); }

    // A count stated in chunks of 256 analysis samples, rescaled to chunks of chunkLength.
    static int getStepsForBuffer (int steps, int chunkLength);

    // Process-wide level table: one queue of published levels per port.
    static LevelTable volume_data;
    static std::mutex volume_data_guard;
    static void publishLevel (int port, float value);
    static bool takeLevel (int port, float& value);

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }
    float getLevel() const noexcept { return level.load (std::memory_order_relaxed); }
    int getAnalysisRate() const noexcept { return analysisRate; }
    int getDecimationStep() const noexcept { return decimator.getStep(); }
    const AnalysisLowPass::Parameters& getFilterParameters() const noexcept { return lowPassFilter.getParameters(); }
    const boost::circular_buffer<float>& getAnalysisBuffer() const noexcept { return analysisBuffer; }
    int getLastNote() const noexcept { return lastNote; }
    float getPreviousGain() const noexcept { return previousGain; }

    int getSilenceCount() const noexcept { return silenceCount; }
    int getPitchMissCount() const noexcept { return pitchMissCount; }

    // Counters stop here during long silences instead of overflowing; no rule
    // looks at values above 10240 (the velocity gap for one-sample chunks).
    static constexpr int counterCeiling = 1 << 16;

private:
    struct ChunkDecision
    {
        bool pitched = false;
        float pitch = -1.0f;
    };

    void filterAndStore (const float* in, float* out, int length);
    ChunkDecision estimatePitch (bool silent);
    void emitPitchedChunk (float pitch, int channel, int port, int length, juce::MidiBuffer& midiMessages);
    void emitPitchlessChunk (int channel, int port, juce::MidiBuffer& midiMessages);
    void addControllers (float levelNow, int channel, juce::MidiBuffer& midiMessages);
    void forwardToDevice (const juce::MidiBuffer& midiMessages, int firstByteOfChunk);
    void rampGain (juce::AudioBuffer<float>& buffer, int inputs, int start, int length, float target);
    juce::ValueTree withCurrentValuesForUnnamed (juce::ValueTree restored) const;
    int currentPort() const noexcept;
    int currentChannel() const noexcept;

    std::atomic<float> level { 0.0f };
    int lastNote = 60;
    int pitchMissCount = 0;
    int silenceCount = 0;
    float lastPitch = 220.0f;
    boost::circular_buffer<float> analysisBuffer;
    const int analysisBufferSize = 512;
    boost::circular_buffer<float> shortBuffer;
    const int shortBufferSize = 256;
    Yin yin {};
    int analysisRate = 44100;
    bool noteActive = false;
    std::unique_ptr<PitchMPM> pitchMpm;
    AnalysisLowPass lowPassFilter;

    juce::AudioProcessorValueTreeState parameters;

    std::atomic<float>* octaveValue = nullptr;
    std::atomic<float>* inputLevelValue = nullptr;
    std::atomic<float>* modulationThresholdValue = nullptr;
    std::atomic<float>* modulationMinValue = nullptr;
    std::atomic<float>* modulationMaxValue = nullptr;
    std::atomic<float>* snappyModeValue = nullptr;
    std::atomic<float>* enableModulationValue = nullptr;
    std::atomic<float>* portValue = nullptr;
    std::atomic<float>* midiDeviceValue = nullptr;
    std::atomic<float>* midiChannelValue = nullptr;
    std::atomic<float>* masterValue = nullptr;
    std::atomic<float>* pitchbendRangeValue = nullptr;

    float previousGain = 0.0f;
    bool fading = false;   // the gain is on its way to silence
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> gainSmoother;

    Decimator decimator;

    std::shared_ptr<MidiDeviceLayer> deviceLayer;
    std::mutex deviceOperations;   // serialises opening and closing between non-audio threads
    DeviceHandover midiOutput;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoMidiAudioProcessor)
};
