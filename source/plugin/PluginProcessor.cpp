/*
 * Hosts the plug-in in one of two roles, picked each block by the master parameter. As master, it
 * splits audio into analysis chunks through the decimator and runs each through the note engine;
 * the engine's MIDI goes to the host buffer and to any open external device, and its levels go to
 * a process-wide table under this instance's port. As follower, it takes levels from that table
 * for its port and applies them as a gain. Saved state is XML; before it is parsed, its bytes are
 * checked, and unreadable values are dropped. Device opening and closing are serialised by one
 * mutex.
 */
#include "plugin/PluginProcessor.h"

#include "dsp/AnalysisRate.h"
#include "plugin/StateBlock.h"

#include <cmath>
#include <cstring>

namespace kelvo
{
namespace
{
    // A PARAM whose value is not a number would give its parameter a NaN;
    // such an entry is dropped, so that parameter keeps its current value.
    std::unique_ptr<juce::XmlElement> withoutUnreadableValues (std::unique_ptr<juce::XmlElement> xml)
    {
        // The caller only passes a tree that parsed successfully, so xml is never null here.
        for (auto* child = xml->getFirstChildElement(); child != nullptr;)
        {
            // The successor is taken before any removal: removeChildElement with true deletes the
            // child, so asking the removed element for its next sibling would read freed memory.
            auto* next = child->getNextElement();
            if (child->hasTagName ("PARAM") && child->hasAttribute ("value")
                && ! std::isfinite (child->getStringAttribute ("value").getDoubleValue()))
                xml->removeChildElement (child, true);
            child = next;
        }
        return xml;
    }

    // The engine's output for one chunk: messages at position 0, levels to the port.
    class ChunkSink final : public NoteSink
    {
    public:
        // Each message is stamped at sample 0 of the block, and each level goes to the table queue
        // of the port fixed when the sink is made.
        ChunkSink (juce::MidiBuffer& buffer, int portToPublish)
            : midi (buffer),
              port (portToPublish)
        {}

        void addMessage (const juce::MidiMessage& message) override { midi.addEvent (message, 0); }
        void publishLevel (float level) override { KelvoMidiAudioProcessor::publishLevel (port, level); }

    private:
        juce::MidiBuffer& midi;
        int port;
    };

    // Lets the follower pull levels without knowing about the static table; each takeLevel
    // forwards to the queue of the port given at construction.
    class PortLevels final : public LevelSource
    {
    public:
        explicit PortLevels (int portToTake)
            : port (portToTake)
        {}

        bool takeLevel (float& level) override { return KelvoMidiAudioProcessor::takeLevel (port, level); }

    private:
        int port;
    };
}

//==============================================================================
KelvoMidiAudioProcessor::KelvoMidiAudioProcessor (EditorFactory editorFactory)
    : KelvoMidiAudioProcessor (createSystemMidiDeviceLayer(), editorFactory)
{}

// Members are built in declaration order, and parameters comes before deviceLayer, so devices is
// still valid when the layout is sized from the device count; std::move only runs after that.
// Reordering those two fields would use a moved-from pointer.
KelvoMidiAudioProcessor::KelvoMidiAudioProcessor (std::shared_ptr<MidiDeviceLayer> devices, EditorFactory editorFactory)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (parameterTreeType),
                  createParameterLayout (devices->listDevices().size())),
      makeEditor (editorFactory),
      deviceLayer (std::move (devices))
{
    // Raw atomics are looked up once so the audio thread reads values with a plain load; the
    // pointers stay valid as long as parameters does.
    octaveValue = parameters.getRawParameterValue (ParamID::octave);
    inputLevelValue = parameters.getRawParameterValue (ParamID::inputLevel);
    modulationThresholdValue = parameters.getRawParameterValue (ParamID::modulationThreshold);
    modulationMinValue = parameters.getRawParameterValue (ParamID::modulationMin);
    modulationMaxValue = parameters.getRawParameterValue (ParamID::modulationMax);
    snappyModeValue = parameters.getRawParameterValue (ParamID::snappyMode);
    enableModulationValue = parameters.getRawParameterValue (ParamID::enableModulation);
    portValue = parameters.getRawParameterValue (ParamID::port);
    midiDeviceValue = parameters.getRawParameterValue (ParamID::midiDevice);
    midiChannelValue = parameters.getRawParameterValue (ParamID::midiChannel);
    masterValue = parameters.getRawParameterValue (ParamID::master);
    pitchbendRangeValue = parameters.getRawParameterValue (ParamID::pitchbendRange);
}

KelvoMidiAudioProcessor::~KelvoMidiAudioProcessor() { closeMidiOutputDevice(); }

//==============================================================================
const juce::String KelvoMidiAudioProcessor::getName() const { return JucePlugin_Name; }
double KelvoMidiAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KelvoMidiAudioProcessor::acceptsMidi() const { return false; }
bool KelvoMidiAudioProcessor::producesMidi() const { return true; }
bool KelvoMidiAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* KelvoMidiAudioProcessor::createEditor()
{
    // A null factory gives no editor, which matches hasEditor returning false.
    return makeEditor != nullptr ? makeEditor (*this) : nullptr;
}
bool KelvoMidiAudioProcessor::hasEditor() const { return makeEditor != nullptr; }

int KelvoMidiAudioProcessor::getNumPrograms() { return 1; }
int KelvoMidiAudioProcessor::getCurrentProgram() { return 0; }
void KelvoMidiAudioProcessor::setCurrentProgram (int) {}
const juce::String KelvoMidiAudioProcessor::getProgramName (int index)
{
    return index == 0 ? "Default" : juce::String();
}
void KelvoMidiAudioProcessor::changeProgramName (int, const juce::String&) {}

// Only mono or stereo output is accepted, and the input must match it: for example, mono in with
// stereo out is refused.
bool KelvoMidiAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return in == out;
}

//==============================================================================
void KelvoMidiAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyXmlToBinary writes the framed block that isReadableStateBlock later checks.
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

// A parameter that the restored tree does not name keeps its current value:
// the framework would otherwise reset it to its default as it adds the
// missing entry, so the entry is added here first, with today's value.
juce::ValueTree KelvoMidiAudioProcessor::withCurrentValuesForUnnamed (juce::ValueTree restored) const
{
    // For each parameter in the table, the restored tree is searched for a child whose id matches;
    // only missing ids get a new PARAM child, so entries the block did name are left as restored.
    for (const auto& entry : parameterTable)
    {
        if (restored.getChildWithProperty ("id", juce::String (entry.id)).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", juce::String (entry.id), nullptr);
        child.setProperty ("value", parameters.getRawParameterValue (entry.id)->load(), nullptr);
        restored.appendChild (child, nullptr);
    }
    return restored;
}

void KelvoMidiAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Each check must pass before the next runs: the byte framing and UTF-8, the parse, and then a
    // tag name equal to the tree type, ignoring case. If any check fails, the current parameters
    // are left untouched.
    if (isReadableStateBlock (data, sizeInBytes))
        if (auto xml = getXmlFromBinary (data, sizeInBytes))
            if (xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
                parameters.replaceState (withCurrentValuesForUnnamed (
                    juce::ValueTree::fromXml (*withoutUnreadableValues (std::move (xml)))));

    // Whatever the block held, the device selection is applied as it now stands.
    loadExternalMIDI();
}

//==============================================================================
void KelvoMidiAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    juce::ignoreUnused (samplesPerBlock);

    // The follower works at the host rate, while the engine works at the analysis rate. The
    // decimator step and the engine rate come from the same setup, so they stay consistent with
    // each other.
    follower.prepare (sampleRate);

    const auto setup = chooseAnalysisSetup (sampleRate);
    decimator.setStep (setup.step);
    engine.prepare (setup.analysisRate);

    // The device chosen by the parameter is opened again here, since a new stream may follow a
    // state change or a change in the devices.
    loadExternalMIDI();
}

// A stream that stops and starts again begins with an empty chunk.
void KelvoMidiAudioProcessor::releaseResources() { decimator.reset(); }

//==============================================================================
void KelvoMidiAudioProcessor::setMidiOutputDevice (const juce::String& deviceName)
{
    const std::lock_guard<std::mutex> lock (deviceOperations);
    // The current device is closed before the search, so a name that matches nothing leaves no
    // device open. If two devices share a name, the first in the listing is used.
    midiOutput.replace (nullptr);

    for (const auto& device : deviceLayer->listDevices())
    {
        if (device.name == deviceName)
        {
            midiOutput.replace (deviceLayer->openDevice (device.identifier));
            break;
        }
    }
}

void KelvoMidiAudioProcessor::closeMidiOutputDevice()
{
    const std::lock_guard<std::mutex> lock (deviceOperations);
    if (midiOutput.isOpen())
        midiOutput.replace (nullptr);
}

void KelvoMidiAudioProcessor::loadExternalMIDI()
{
    // Worked example: a value of 2 gives position 0, the first device, and a value of 3 gives the
    // second. Any value below 2, or one past the end of today's listing, closes the output. The
    // listing is read fresh here and may differ from the one that sized the parameter.
    const int position = static_cast<int> (midiDeviceValue->load()) - 2;
    const auto devices = deviceLayer->listDevices();

    if (position >= 0 && position < devices.size())
        setMidiOutputDevice (devices[position].name);
    else
        closeMidiOutputDevice();
}

void KelvoMidiAudioProcessor::forwardToDevice (const juce::MidiBuffer& midiMessages, int firstByteOfChunk)
{
    // Every message sits at position 0 and the buffer keeps them in the order
    // they were added, so this chunk's messages are the ones behind the point
    // the buffer had reached when the chunk began.
    midiOutput.withDevice (
        [&midiMessages, firstByteOfChunk] (MidiOutputDevice& device)
        {
            for (auto it = juce::MidiBufferIterator (midiMessages.data.begin() + firstByteOfChunk);
                 it != midiMessages.cend(); ++it)
                device.sendMessageNow ((*it).getMessage());
        });
}

//==============================================================================
void KelvoMidiAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;
    // Incoming MIDI is discarded, so the buffer holds only what this block produces.
    midiMessages.clear();

    const int numSamples = buffer.getNumSamples();
    // Only an exact 0 selects the follower role; any other value runs as master.
    if (masterValue->load() == 0.0f)
        processBlockSecondPart (buffer, midiMessages);
    else
        processBlockAsMaster (buffer, midiMessages);

    // The pointer is loaded once, so a listener cleared during the call is not read again. In the
    // follower role it receives an empty buffer.
    if (auto* listener = blockMidiListener.load())
        listener->blockMidi (midiMessages, numSamples);
}

void KelvoMidiAudioProcessor::processBlockAsMaster (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // An empty buffer or one with no channels skips analysis, but the output is still cleared
    // below.
    if (numSamples > 0 && numChannels > 0)
    {
        // A chunk adds at most five short messages; make room once so adding
        // never reallocates mid-block (a no-op once the buffer is this large).
        const int maxChunks = numSamples / (Decimator::maxChunk * decimator.getStep()) + 2;
        midiMessages.ensureSize ((size_t) maxChunks * 5 * 16);

        const float* left = buffer.getReadPointer (0);
        // The second channel is used only when the buffer has exactly two and they hold audio;
        // otherwise the decimator gets only the left channel.
        const float* right = (numChannels == 2 && ! buffer.hasBeenCleared()) ? buffer.getReadPointer (1) : nullptr;
        // Settings are read once per block, so every chunk in the block uses the same values even
        // if parameters change mid-block.
        noteSettings = readNoteSettings();

        decimator.process (left, right, numSamples,
                           [this, &midiMessages] (float* chunk, int length)
                           { processBlockPartial (chunk, length, midiMessages); });
    }

    // In the master role the audio output is always silent.
    buffer.clear();
}

int KelvoMidiAudioProcessor::getStepsForBuffer (int steps, int chunkLength)
{
    return stepsForChunk (steps, chunkLength);
}

//==============================================================================
int KelvoMidiAudioProcessor::currentPort() const noexcept
{
    // The port value is clamped into the table's range, so an out-of-range value maps to the last
    // port. The sink and the follower both use this, so a master and a follower on the same port
    // pair up.
    return juce::jlimit (0, numLevelPorts - 1, static_cast<int> (portValue->load()));
}

NoteSettings KelvoMidiAudioProcessor::readNoteSettings() const noexcept
{
    NoteSettings settings;
    settings.inputGain = inputLevelValue->load();
    settings.octave = static_cast<int> (octaveValue->load());
    // Snappy mode needs exactly 1, while modulation is on for any value other than 0.
    settings.snappy = snappyModeValue->load() == 1.0f;
    settings.modulation = enableModulationValue->load() != 0.0f;
    settings.modulationThreshold = modulationThresholdValue->load();
    settings.modulationMin = modulationMinValue->load();
    settings.modulationMax = modulationMaxValue->load();
    // The channel is clamped to 1 through 16, so a value of 0 gives channel 1.
    settings.channel = juce::jlimit (1, 16, static_cast<int> (midiChannelValue->load()));
    // Only choice 0 selects the twelve-semitone bend range; any other choice clears it.
    settings.bendRangeTwelve = static_cast<int> (pitchbendRangeValue->load()) == 0;
    return settings;
}

void KelvoMidiAudioProcessor::processBlockPartial (float* samples, int length, juce::MidiBuffer& midiMessages)
{
    // An empty chunk produces no messages and no device traffic.
    if (length <= 0)
        return;

    // The byte size is taken before the engine adds anything, so it marks where this chunk's
    // messages begin in the buffer's storage.
    const int firstByteOfChunk = midiMessages.data.size();
    ChunkSink sink (midiMessages, currentPort());
    engine.processChunk (samples, length, noteSettings, sink);
    forwardToDevice (midiMessages, firstByteOfChunk);
}

//==============================================================================
void KelvoMidiAudioProcessor::processBlockSecondPart (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    // The counts are capped by the buffer, because the host may pass fewer channels than the bus
    // layout declares.
    const int inputs = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const int outputs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    // Outputs with no matching input are zeroed; for example, with 1 input and 2 outputs, channel
    // 1 is cleared so it does not carry stale data.
    for (int channel = inputs; channel < outputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    PortLevels levels (currentPort());
    // The gain is applied in place to the input channels only, with levels taken from this
    // instance's port queue.
    follower.process (buffer.getArrayOfWritePointers(), inputs, numSamples, levels);
}
}
