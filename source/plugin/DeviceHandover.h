#pragma once

#include "plugin/MidiDeviceLayer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvo
{
// Hands the open MIDI output device from the threads that open and close it
// to the audio thread that sends through it. The audio thread never waits,
// never frees a device and only ever sees a whole device or none; a thread
// that replaces the device waits (briefly, off the audio thread) until the
// audio thread has stopped using the old one before deleting it.
class DeviceHandover
{
public:
    ~DeviceHandover() { replace (nullptr); }

    // Non-audio threads only. Installs `next` (or nothing) and deletes the
    // device it replaces once no send can be using it.
    void replace (std::unique_ptr<MidiOutputDevice> next)
    {
        const std::lock_guard<std::mutex> lock (writers);
        std::unique_ptr<MidiOutputDevice> old (current.exchange (next.release()));

        // The audio thread counts up before it loads the pointer and again
        // when it is done with it, so an even count means no send is under
        // way, and any later send loads the new pointer. An odd count only
        // has to change once: waiting for one send to end, not for a moment
        // between sends, which an audio thread sending back to back on a
        // busy machine might not leave for a long time.
        const auto seen = sends.load();
        if ((seen & 1u) != 0)
            while (sends.load() == seen)
                std::this_thread::yield();
    }

    bool isOpen() const noexcept { return current.load() != nullptr; }

    // Audio thread: calls use (device) if a device is open. Never blocks.
    template <typename Use>
    void withDevice (Use&& use) noexcept
    {
        sends.fetch_add (1);   // odd: inside a send
        if (auto* device = current.load())
            use (*device);
        sends.fetch_add (1);   // even: done
    }

private:
    std::atomic<MidiOutputDevice*> current { nullptr };
    std::atomic<std::uint64_t> sends { 0 };   // odd while the audio thread may hold a device
    std::mutex writers;
};
}
