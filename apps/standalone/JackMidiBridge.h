#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <cstdint>

// Carries the processor's MIDI to the app's JACK MIDI port in the cycle it
// is made. Both ends run on the JACK thread inside one cycle: the cycle
// begins, the processor hands over each block's messages as it makes them
// (at their positions, a cycle cut into blocks or not), and the JACK device
// takes them right after the audio. Fixed storage, so nothing allocates;
// blocks run by another device (ALSA) outside JACK cycles are not kept.
namespace kelvo::app
{
class JackMidiBridge final : public KelvoMidiAudioProcessor::BlockMidiListener,
                             public juce::JackMidiOutputSource
{
public:
    void blockMidi (const juce::MidiBuffer& midi, int numSamples) noexcept override;
    void beginCycle() noexcept override;
    void writeCycleMidi (int numSamples, Writer& writer) noexcept override;

    // Whether the processor has run inside a JACK cycle yet.
    bool hasRun() const noexcept { return ran.load (std::memory_order_relaxed); }

private:
    struct Event
    {
        int frame;
        std::uint8_t size;
        std::array<std::uint8_t, 3> bytes;
    };

    // A cycle holds 1024 messages of up to three bytes (the processor makes
    // a handful per block, none longer); what does not fit is left out.
    std::array<Event, 1024> events {};
    int count = 0;
    int framesSoFar = 0;   // of this cycle, in the blocks handed over
    std::atomic<bool> inCycle { false };
    std::atomic<bool> ran { false };
};
}
