#pragma once

#include "dsp/Decimator.h"
#include "dsp/FollowerGain.h"
#include "dsp/LevelTable.h"
#include "dsp/NoteEngine.h"
#include "plugin/DeviceHandover.h"
#include "plugin/MidiDeviceLayer.h"
#include "plugin/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace kelvo
{
// Turns a monophonic signal into MIDI (master role), or follows the level a
// master publishes and applies it as a gain (follower role, "Master" off).
class KelvoMidiAudioProcessor : public juce::AudioProcessor
{
public:
    // Makes the window; the plug-in passes the editor's, and a processor
    // made without one has no editor (the engine needs none).
    using EditorFactory = juce::AudioProcessorEditor* (*) (KelvoMidiAudioProcessor&);

    explicit KelvoMidiAudioProcessor (EditorFactory editorFactory = nullptr);
    // With another way to reach MIDI output devices (tests use a recording one).
    explicit KelvoMidiAudioProcessor (std::shared_ptr<MidiDeviceLayer> devices, EditorFactory editorFactory = nullptr);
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

    // One chunk of analysis samples through the note engine (filtered in
    // place), with the settings of the current block; MIDI at position 0.
    void processBlockPartial (float* samples, int length, juce::MidiBuffer& midiMessages);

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

    // Takes each block's MIDI as it is made, on the audio thread (the
    // standalone app's JACK MIDI port). Set or cleared from any thread; a
    // listener must outlive the blocks it may be called from.
    struct BlockMidiListener
    {
        virtual ~BlockMidiListener() = default;
        virtual void blockMidi (const juce::MidiBuffer& midi, int numSamples) noexcept = 0;
    };
    void setBlockMidiListener (BlockMidiListener* listener) noexcept { blockMidiListener.store (listener); }

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }
    float getLevel() const noexcept { return engine.level(); }

private:
    void processBlockAsMaster (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages);
    NoteSettings readNoteSettings() const noexcept;
    void forwardToDevice (const juce::MidiBuffer& midiMessages, int firstByteOfChunk);
    juce::ValueTree withCurrentValuesForUnnamed (juce::ValueTree restored) const;
    int currentPort() const noexcept;

    std::atomic<BlockMidiListener*> blockMidiListener { nullptr };
    NoteEngine engine;
    NoteSettings noteSettings;   // read once per block
    Decimator decimator;
    FollowerGain follower;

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

    EditorFactory makeEditor;
    std::shared_ptr<MidiDeviceLayer> deviceLayer;
    std::mutex deviceOperations;   // serialises opening and closing between non-audio threads
    DeviceHandover midiOutput;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoMidiAudioProcessor)
};
}
