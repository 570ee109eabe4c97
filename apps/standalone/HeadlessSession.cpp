#include "standalone/HeadlessSession.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace kelvo::app
{
namespace
{
    void applyState (juce::AudioProcessor& processor, const juce::File& file)
    {
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            throw SessionError ("--state: cannot read '" + file.getFullPathName().toStdString() + "'");
        processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
    }

    void applySettings (juce::AudioProcessor& processor, const std::vector<ParameterSetting>& settings)
    {
        for (const auto& setting : resolveSettings (settings))
            for (auto* parameter : processor.getParameters())
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
                    withId != nullptr && withId->paramID == setting.id)
                    withId->setValueNotifyingHost (setting.normalised);
    }

    // The client whose ports JUCE's JACK device names its own after: the
    // system's if there is one, else the first.
    juce::String clientToName (const juce::StringArray& clients)
    {
        return clients.contains ("system") ? juce::String ("system") : clients[0];
    }
}

HeadlessSession::HeadlessSession (const HeadlessOptions& options, JackMidiBridge& bridge)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    processor.reset (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->disableNonMainBuses();
    // One input port is a mono source: the plug-in's mono layout, so it
    // hears what the converter hears from a mono file.
    if (options.inputs.size() < 2)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        processor->setBusesLayout (mono);
    }
    kelvo = dynamic_cast<KelvoMidiAudioProcessor*> (processor.get());
    if (options.state != juce::File())
        applyState (*processor, options.state);
    applySettings (*processor, options.settings);

    jack.reset (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        throw SessionError ("this build has no JACK support");
    // JACK2 names a client's socket after the client and the user, not the
    // server: a client of the same name opening on another server at the
    // same moment (a second rig, a second test run) gets this one refused.
    // Such a clash passes in milliseconds, so a refusal is tried again for
    // about a second before it is reported.
    for (int attempt = 1;; ++attempt)
    {
        try
        {
            openDevice();
            break;
        }
        catch (const SessionError&)
        {
            if (attempt == 5)
                throw;
            device.reset();
            juce::Thread::sleep (250);
        }
    }
    player.setProcessor (processor.get());
    if (kelvo != nullptr)
        kelvo->setBlockMidiListener (&bridge);
    device->start (&player);
    try
    {
        connect (options);
    }
    catch (...)
    {
        shutDown();
        throw;
    }
}

void HeadlessSession::openDevice()
{
    jack->scanForDevices();
    const auto inputs = jack->getDeviceNames (true), outputs = jack->getDeviceNames (false);
    if (inputs.isEmpty() && outputs.isEmpty())
        throw SessionError ("no JACK server is running (start jackd, or PipeWire with its JACK support)");
    device.reset (jack->createDevice (outputs.isEmpty() ? juce::String() : clientToName (outputs),
                                      inputs.isEmpty() ? juce::String() : clientToName (inputs)));
    if (device == nullptr)
        throw SessionError ("JACK refused a client");
    inputPorts = device->getInputChannelNames().size();

    // No ports are connected on opening: the ones asked for are connected
    // afterwards, and the device runs whatever is connected.
    const auto error = device->open ({}, {}, 0.0, 0);
    if (error.isNotEmpty())
        throw SessionError ("JACK: " + error.toStdString());
}

void HeadlessSession::connect (const HeadlessOptions& options)
{
    const int wanted = std::max (1, processor->getMainBusNumInputChannels());
    const int ports = inputPorts;
    if ((int) options.inputs.size() > std::min (ports, wanted))
        throw SessionError ("--input is given " + std::to_string (options.inputs.size()) + " times; the app has "
                            + std::to_string (std::min (ports, wanted)) + " inputs");
    const auto check = [] (const juce::String& error)
    {
        if (error.isNotEmpty())
            throw SessionError (error.toStdString());
    };
    // In order, one port to each input; a single port (a microphone) feeds
    // the left input alone, as a mono file feeds the converter.
    for (size_t in = 0; in < options.inputs.size(); ++in)
        check (juce::connectJackPorts (options.inputs[in], "in_" + juce::String ((int) in + 1)));
    if (options.midiTo.isNotEmpty())
        check (juce::connectJackPorts ("midi_out", options.midiTo));
}

HeadlessSession::~HeadlessSession() { shutDown(); }

void HeadlessSession::shutDown() noexcept
{
    if (device != nullptr)
    {
        device->stop();
        device->close();
    }
    device.reset();
    player.setProcessor (nullptr);
    if (kelvo != nullptr)
        kelvo->setBlockMidiListener (nullptr);
}
}
