#include "PluginProcessor.h"

#include "AnalysisRate.h"
#include "PluginEditor.h"
#include "StateBlock.h"

#include <cmath>
#include <cstring>

namespace
{
    constexpr float yinThreshold = 0.05f;
    constexpr double mpmAcceptRatio = 1.8;   // MPM's answer must stay below this times the last pitch
    constexpr int silentChunksWithNoteOff = 4;
    constexpr int pitchMissChunks = 5;       // in chunks of 256 samples
    constexpr int velocityGapChunks = 40;    // in chunks of 256 samples
    constexpr double followerRampSeconds = 5.0;
    constexpr float followerGainThreshold = 0.2f;
    constexpr int followerRunLength = 128;

    // Extremes of a buffer, folded from an initial range of [+1, -1].
    struct Extremes
    {
        float lowest = 1.0f;
        float highest = -1.0f;

        float halfSpan() const { return std::abs ((highest - lowest) * 0.5f); }
        bool allZero() const { return lowest == 0.0f && highest == 0.0f; }
    };

    // Min and max are exact, so folding four lanes at a time and then the
    // lanes gives the same result as folding sample by sample.
    using Lanes = float __attribute__ ((vector_size (16)));
    constexpr std::size_t lanes = 4;

    void foldExtremes (Extremes& e, const float* samples, std::size_t count)
    {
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

    Extremes extremesOf (const boost::circular_buffer<float>& buffer)
    {
        Extremes e;
        foldExtremes (e, buffer.array_one().first, buffer.array_one().second);
        foldExtremes (e, buffer.array_two().first, buffer.array_two().second);
        return e;
    }

    // trunc(127 * x) limited to the MIDI data range; safe for any float.
    int controllerValue (float x)
    {
        const float scaled = 127.0f * x;
        if (! (scaled > 0.0f))
            return 0;
        return scaled >= 127.0f ? 127 : static_cast<int> (scaled);
    }

    // A PARAM whose value is not a number would give its parameter a NaN;
    // such an entry is dropped, so that parameter keeps its current value.
    std::unique_ptr<juce::XmlElement> withoutUnreadableValues (std::unique_ptr<juce::XmlElement> xml)
    {
        for (auto* child = xml->getFirstChildElement(); child != nullptr;)
        {
            auto* next = child->getNextElement();
            if (child->hasTagName ("PARAM") && child->hasAttribute ("value")
                && ! std::isfinite (child->getStringAttribute ("value").getDoubleValue()))
                xml->removeChildElement (child, true);
            child = next;
        }
        return xml;
    }

    int saturatingIncrement (int count)
    {
        return std::min (count + 1, KelvoMidiAudioProcessor::counterCeiling);
    }
}

namespace
{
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
}

//==============================================================================
KelvoMidiAudioProcessor::KelvoMidiAudioProcessor()
    : KelvoMidiAudioProcessor (createSystemMidiDeviceLayer())
{
}

KelvoMidiAudioProcessor::KelvoMidiAudioProcessor (std::shared_ptr<MidiDeviceLayer> devices)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      analysisBuffer (512, 512, 0.0f),
      shortBuffer (256, 256, 0.0f),
      pitchMpm (std::make_unique<PitchMPM> (512, 44100.0f)),
      parameters (*this, nullptr, juce::Identifier (parameterTreeType),
                  createParameterLayout (devices->listDevices().size())),
      deviceLayer (std::move (devices))
{
    octaveValue              = parameters.getRawParameterValue (ParamID::octave);
    inputLevelValue          = parameters.getRawParameterValue (ParamID::inputLevel);
    modulationThresholdValue = parameters.getRawParameterValue (ParamID::modulationThreshold);
    modulationMinValue       = parameters.getRawParameterValue (ParamID::modulationMin);
    modulationMaxValue       = parameters.getRawParameterValue (ParamID::modulationMax);
    snappyModeValue          = parameters.getRawParameterValue (ParamID::snappyMode);
    enableModulationValue    = parameters.getRawParameterValue (ParamID::enableModulation);
    portValue                = parameters.getRawParameterValue (ParamID::port);
    midiDeviceValue          = parameters.getRawParameterValue (ParamID::midiDevice);
    midiChannelValue         = parameters.getRawParameterValue (ParamID::midiChannel);
    masterValue              = parameters.getRawParameterValue (ParamID::master);
    pitchbendRangeValue      = parameters.getRawParameterValue (ParamID::pitchbendRange);
}

KelvoMidiAudioProcessor::~KelvoMidiAudioProcessor()
{
    closeMidiOutputDevice();
    Yin_free (&yin);
}

//==============================================================================
const juce::String KelvoMidiAudioProcessor::getName() const { return JucePlugin_Name; }
double KelvoMidiAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KelvoMidiAudioProcessor::acceptsMidi() const { return false; }
bool KelvoMidiAudioProcessor::producesMidi() const { return true; }
bool KelvoMidiAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* KelvoMidiAudioProcessor::createEditor() { return new KelvoMidiAudioProcessorEditor (*this, parameters); }
bool KelvoMidiAudioProcessor::hasEditor() const { return true; }

int KelvoMidiAudioProcessor::getNumPrograms() { return 1; }
int KelvoMidiAudioProcessor::getCurrentProgram() { return 0; }
void KelvoMidiAudioProcessor::setCurrentProgram (int) {}
const juce::String KelvoMidiAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void KelvoMidiAudioProcessor::changeProgramName (int, const juce::String&) {}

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
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

// A parameter that the restored tree does not name keeps its current value:
// the framework would otherwise reset it to its default as it adds the
// missing entry, so the entry is added here first, with today's value.
juce::ValueTree KelvoMidiAudioProcessor::withCurrentValuesForUnnamed (juce::ValueTree restored) const
{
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
    if (isReadableStateBlock (data, sizeInBytes))
        if (auto xml = getXmlFromBinary (data, sizeInBytes))
            if (xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
                parameters.replaceState (withCurrentValuesForUnnamed (juce::ValueTree::fromXml (*withoutUnreadableValues (std::move (xml)))));

    // Whatever the block held, the device selection is applied as it now stands.
    loadExternalMIDI();
}

//==============================================================================
void KelvoMidiAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    juce::ignoreUnused (samplesPerBlock);

    // The follower's fade: 5 seconds of samples (bounded for absurd rates).
    const double rampRate = std::isfinite (sampleRate) ? juce::jlimit (0.0, 1.0e7, sampleRate) : 0.0;
    gainSmoother.reset (static_cast<int> (std::floor (followerRampSeconds * rampRate)));
    fading = false;

    const auto setup = chooseAnalysisSetup (sampleRate);
    analysisRate = setup.analysisRate;
    decimator.setStep (setup.step);

    lowPassFilter.setCutOff (analysisRate, analysisCutoffHz (analysisRate),
                             static_cast<float> (1.0 / juce::MathConstants<double>::sqrt2));

    loadExternalMIDI();
}

// A stream that stops and starts again begins with an empty chunk.
void KelvoMidiAudioProcessor::releaseResources()
{
    decimator.reset();
}

//==============================================================================
void KelvoMidiAudioProcessor::setMidiOutputDevice (const juce::String& deviceName)
{
    const std::lock_guard<std::mutex> lock (deviceOperations);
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
    midiOutput.withDevice ([&] (MidiOutputDevice& device)
    {
        for (auto it = juce::MidiBufferIterator (midiMessages.data.begin() + firstByteOfChunk); it != midiMessages.cend(); ++it)
            device.sendMessageNow ((*it).getMessage());
    });
}

//==============================================================================
void KelvoMidiAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;
    midiMessages.clear();

    if (masterValue->load() == 0.0f)
    {
        processBlockSecondPart (buffer, midiMessages);
        return;
    }

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (numSamples > 0 && numChannels > 0)
    {
        // A chunk adds at most five short messages; make room once so adding
        // never reallocates mid-block (a no-op once the buffer is this large).
        const int maxChunks = numSamples / (Decimator::maxChunk * decimator.getStep()) + 2;
        midiMessages.ensureSize ((size_t) maxChunks * 5 * 16);

        const float* left = buffer.getReadPointer (0);
        const float* right = (numChannels == 2 && ! buffer.hasBeenCleared()) ? buffer.getReadPointer (1) : nullptr;

        decimator.process (left, right, numSamples, [this, &midiMessages] (float* chunk, int length)
        {
            processBlockPartial (chunk, chunk, length, midiMessages);
        });
    }

    buffer.clear();
}

int KelvoMidiAudioProcessor::getStepsForBuffer (int steps, int chunkLength)
{
    if (chunkLength == 256)
        return steps;

    return static_cast<int> (steps / (std::max (1, chunkLength) * 0.00390625));
}

//==============================================================================
int KelvoMidiAudioProcessor::currentPort() const noexcept
{
    return juce::jlimit (0, numLevelPorts - 1, static_cast<int> (portValue->load()));
}

int KelvoMidiAudioProcessor::currentChannel() const noexcept
{
    return juce::jlimit (1, 16, static_cast<int> (midiChannelValue->load()));
}

void KelvoMidiAudioProcessor::filterAndStore (const float* in, float* out, int length)
{
    const float preGain = inputLevelValue->load();

    for (int i = 0; i < length; ++i)
    {
        const float x = in[i] * preGain;
        out[i] = std::isfinite (x) ? x : 0.0f;   // a NaN or infinity would poison the filter for good
    }

    lowPassFilter.process (out, out, length);

    appendToRing (analysisBuffer, out, length);
    appendToRing (shortBuffer, out, length);

    // Huge but finite input can still overflow the filter; start it afresh
    // rather than carry a non-finite state into every later chunk.
    if (! std::isfinite (out[length - 1]))
    {
        lowPassFilter.reset();
        for (int i = 0; i < length; ++i)
            if (! std::isfinite (out[i]))
                out[i] = 0.0f;
        for (auto& sample : analysisBuffer)
            if (! std::isfinite (sample))
                sample = 0.0f;
        for (auto& sample : shortBuffer)
            if (! std::isfinite (sample))
                sample = 0.0f;
    }
}

KelvoMidiAudioProcessor::ChunkDecision KelvoMidiAudioProcessor::estimatePitch (bool silent)
{
    // Neither estimator can find a pitch in a window of zeros; skip them.
    if (silent)
        return {};

    Yin_init (&yin, static_cast<std::int16_t> (analysisBufferSize), yinThreshold);
    yin.sampleRate = analysisRate;
    const float yinPitch = Yin_getPitch (&yin, &analysisBuffer);

    if (yinPitch != -1.0f && yinPitch > 0.0f && std::isfinite (yinPitch))
        return { true, yinPitch };

    pitchMpm->sampleRate = static_cast<float> (analysisRate);
    const float mpmPitch = pitchMpm->getPitch (&analysisBuffer);

    if (mpmPitch != -1.0f && static_cast<double> (mpmPitch) < mpmAcceptRatio * static_cast<double> (lastPitch))
        return { true, mpmPitch };

    return {};
}

void KelvoMidiAudioProcessor::processBlockPartial (const float* in, float* out, int length, juce::MidiBuffer& midiMessages)
{
    if (length <= 0)
        return;

    const int firstByteOfChunk = midiMessages.data.size();
    filterAndStore (in, out, length);

    const float shortLevel = extremesOf (shortBuffer).halfSpan();
    const auto analysisExtremes = extremesOf (analysisBuffer);
    const float longLevel = analysisExtremes.halfSpan();

    const auto decision = estimatePitch (analysisExtremes.allZero());
    pitchMissCount = decision.pitched ? 0 : saturatingIncrement (pitchMissCount);

    const bool snappy = snappyModeValue->load() == 1.0f;
    const bool recentMiss = ! decision.pitched && pitchMissCount < getStepsForBuffer (pitchMissChunks, length);
    level.store (snappy || recentMiss ? shortLevel : longLevel, std::memory_order_relaxed);

    const int channel = currentChannel();
    const int port = currentPort();

    if (decision.pitched)
        emitPitchedChunk (decision.pitch, channel, port, length, midiMessages);
    else
        emitPitchlessChunk (channel, port, midiMessages);

    forwardToDevice (midiMessages, firstByteOfChunk);
}

void KelvoMidiAudioProcessor::emitPitchedChunk (float pitch, int channel, int port, int length, juce::MidiBuffer& midiMessages)
{
    lastPitch = pitch;

    float frequency = pitch;
    const int octave = static_cast<int> (octaveValue->load());
    if (octave != 0)
        frequency = static_cast<float> (frequency * std::pow (2.0, octave));

    double noteValue = std::log (frequency / 440.0) / std::log (2.0) * 12.0 + 69.0;
    noteValue = noteValue < 0.0 ? 0.0 : std::min (noteValue, 127.0);

    if (! noteActive)
    {
        noteActive = true;
        const int note = static_cast<int> (std::round (noteValue));
        const int velocity = silenceCount <= getStepsForBuffer (velocityGapChunks, length) ? 127 : 126;
        midiMessages.addEvent (juce::MidiMessage::noteOff (channel, lastNote), 0);
        midiMessages.addEvent (juce::MidiMessage::noteOn (channel, note, static_cast<juce::uint8> (velocity)), 0);
        lastNote = note;
    }

    // Bend relative to the sounding note. Range 12 folds larger deviations
    // back into the range; range 24 bends fully when the deviation exceeds it.
    float deviation = static_cast<float> (noteValue - lastNote);
    float range = 24.0f;
    if (static_cast<int> (pitchbendRangeValue->load()) == 0)
    {
        range = 12.0f;
        if (std::abs (deviation) > 12.0f)
            deviation = deviation - 12.0f * std::trunc (deviation / 12.0f);
    }
    else if (std::abs (deviation) > 24.0f)
    {
        range = std::abs (deviation);
    }

    midiMessages.addEvent (juce::MidiMessage::pitchWheel (channel, juce::MidiMessage::pitchbendToPitchwheelPos (deviation, range)), 0);

    const float levelNow = level.load (std::memory_order_relaxed);
    midiMessages.addEvent (juce::MidiMessage::controllerEvent (channel, 3, controllerValue (levelNow)), 0);
    publishLevel (port, levelNow);
    addControllers (levelNow, channel, midiMessages);

    silenceCount = 0;
}

void KelvoMidiAudioProcessor::addControllers (float levelNow, int channel, juce::MidiBuffer& midiMessages)
{
    if (enableModulationValue->load() == 0.0f)
        return;

    const float threshold = modulationThresholdValue->load();
    const float lowest = modulationMinValue->load();
    const float highest = modulationMaxValue->load();
    const float amount = levelNow > threshold ? std::min (highest, lowest + (levelNow - threshold)) : lowest;
    midiMessages.addEvent (juce::MidiMessage::controllerEvent (channel, 1, controllerValue (amount)), 0);
}

void KelvoMidiAudioProcessor::emitPitchlessChunk (int channel, int port, juce::MidiBuffer& midiMessages)
{
    if (silenceCount < silentChunksWithNoteOff)
    {
        midiMessages.addEvent (juce::MidiMessage::controllerEvent (channel, 3, 0), 0);
        publishLevel (port, 0.0f);
        if (enableModulationValue->load() != 0.0f)
            midiMessages.addEvent (juce::MidiMessage::controllerEvent (channel, 1, controllerValue (modulationMinValue->load())), 0);
        midiMessages.addEvent (juce::MidiMessage::noteOff (channel, lastNote), 0);
    }

    silenceCount = saturatingIncrement (silenceCount);
    noteActive = false;
}

//==============================================================================
void KelvoMidiAudioProcessor::processBlockSecondPart (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    const int inputs = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const int outputs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int channel = inputs; channel < outputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    const int port = currentPort();
    bool tookThisBlock = false;

    for (int start = 0; start < numSamples; start += followerRunLength)
    {
        const int length = std::min (followerRunLength, numSamples - start);

        float taken = 0.0f;
        const bool tookOne = takeLevel (port, taken);
        tookThisBlock = tookThisBlock || tookOne;

        // A follower follows dynamics and never boosts: a master's level grows
        // with its pre-gain and its stereo sum, so it is limited to 0..1 here.
        const float level = std::isfinite (taken) ? juce::jlimit (0.0f, 1.0f, taken) : 0.0f;

        if (tookOne && level >= followerGainThreshold)
        {
            // A level to follow: ramp to it within the run, ending any fade.
            fading = false;
            rampGain (buffer, inputs, start, length, level);
            continue;
        }

        // The rest of a block that had its level keeps it: a master publishes
        // once per chunk, which may span several of the follower's runs.
        if (! tookOne && tookThisBlock && ! fading)
        {
            rampGain (buffer, inputs, start, length, previousGain);
            continue;
        }

        // A level below the threshold, or none at all: fade from where the
        // gain is to silence over the ramp length, without restarting.
        if (! fading)
        {
            fading = true;
            gainSmoother.setCurrentAndTargetValue (previousGain);
            gainSmoother.setTargetValue (0.0);
        }

        for (int k = 0; k < length; ++k)
        {
            const auto gain = static_cast<float> (gainSmoother.getNextValue());
            for (int channel = 0; channel < inputs; ++channel)
                buffer.getWritePointer (channel, start)[k] *= gain;
        }
        previousGain = static_cast<float> (gainSmoother.getCurrentValue());
    }

    // The input passes through; never hand the host a NaN or infinity.
    for (int channel = 0; channel < inputs; ++channel)
    {
        float* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}

// Scales one run linearly from previousGain to target, which it then holds.
void KelvoMidiAudioProcessor::rampGain (juce::AudioBuffer<float>& buffer, int inputs, int start, int length, float target)
{
    if (target == previousGain)
    {
        // A held gain: the same product as the ramp below, in vector registers.
        for (int channel = 0; channel < inputs; ++channel)
            buffer.applyGain (channel, start, length, target);
        return;
    }

    const float increment = (target - previousGain) / static_cast<float> (length);
    for (int channel = 0; channel < inputs; ++channel)
    {
        float* samples = buffer.getWritePointer (channel, start);
        float gain = previousGain;
        for (int k = 0; k < length; ++k)
        {
            samples[k] *= gain;
            gain += increment;
        }
    }
    previousGain = target;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvoMidiAudioProcessor();
}
