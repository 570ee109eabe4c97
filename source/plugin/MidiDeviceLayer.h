#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace kelvo
{
// The few things the plug-in asks of the system's MIDI outputs: list them,
// open one by identifier, send a message at once, close (by destruction).
// The real layer is JUCE's MidiOutput on the ALSA sequencer; tests put a
// recording stand-in in its place.
class MidiOutputDevice
{
public:
    virtual ~MidiOutputDevice() = default;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

class MidiDeviceLayer
{
public:
    virtual ~MidiDeviceLayer() = default;
    virtual juce::Array<juce::MidiDeviceInfo> listDevices() = 0;
    virtual std::unique_ptr<MidiOutputDevice> openDevice (const juce::String& identifier) = 0;
};

// juce::MidiOutput: on Linux an ALSA sequencer port. A machine without a
// sequencer lists no devices.
std::shared_ptr<MidiDeviceLayer> createSystemMidiDeviceLayer();
}
