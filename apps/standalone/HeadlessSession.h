#pragma once

#include "standalone/HeadlessOptions.h"
#include "standalone/JackMidiBridge.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

// The plug-in on JACK with no window: its own JACK client with the audio
// ports and midi_out, connected as the options ask. Runs from construction
// to destruction; the JACK client (and every connection) goes with it.
namespace kelvo::app
{
struct SessionError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

class HeadlessSession
{
public:
    // Throws SessionError with a one-line message: no JACK server, a port
    // that does not exist, a state file that cannot be read.
    HeadlessSession (const HeadlessOptions& options, JackMidiBridge& bridge);
    ~HeadlessSession();

    HeadlessSession (const HeadlessSession&) = delete;
    HeadlessSession& operator= (const HeadlessSession&) = delete;

private:
    void openDevice();
    void connect (const HeadlessOptions& options);
    void shutDown() noexcept;

    std::unique_ptr<juce::AudioProcessor> processor;
    KelvoMidiAudioProcessor* kelvo = nullptr;
    juce::AudioProcessorPlayer player;
    std::unique_ptr<juce::AudioIODeviceType> jack;
    std::unique_ptr<juce::AudioIODevice> device;
    int inputPorts = 0;   // in_1 .. in_N
};
}
