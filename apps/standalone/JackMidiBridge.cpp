/*
 * Gathers each block's MIDI between beginCycle and writeCycleMidi into fixed storage, with frames
 * counted from the start of the cycle, then writes them out in one pass.
 */
#include "standalone/JackMidiBridge.h"

namespace kelvo::app
{
void JackMidiBridge::beginCycle() noexcept
{
    count = 0;
    framesSoFar = 0;
    inCycle.store (true, std::memory_order_relaxed);
}

void JackMidiBridge::blockMidi (const juce::MidiBuffer& midi, int numSamples) noexcept
{
    // Blocks outside a JACK cycle are dropped, and they do not count as having run.
    if (! inCycle.load (std::memory_order_relaxed))
        return;
    ran.store (true, std::memory_order_relaxed);
    for (const auto metadata : midi)
    {
        // Once 1024 events are stored, the rest of the cycle is skipped, as are empty messages and
        // any longer than three bytes.
        if (count == (int) events.size() || metadata.numBytes > 3 || metadata.numBytes < 1)
            continue;
        auto& event = events[(size_t) count++];
        // In a cycle cut into two 256-sample blocks, an event at position 10 of the second block
        // lands on frame 266.
        event.frame = framesSoFar + metadata.samplePosition;
        event.size = (std::uint8_t) metadata.numBytes;
        for (int i = 0; i < metadata.numBytes; ++i)
            event.bytes[(size_t) i] = metadata.data[i];
    }
    framesSoFar += numSamples;
}

void JackMidiBridge::writeCycleMidi (int, Writer& writer) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto& event = events[(size_t) i];
        if (! writer.write (event.frame, event.bytes.data(), event.size))
            break;   // the port's buffer is full for this cycle
    }
    // Clearing the flag here means blocks arriving after the write wait for the next beginCycle.
    count = 0;
    inCycle.store (false, std::memory_order_relaxed);
}
}
