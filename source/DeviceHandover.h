#pragma once

#include "MidiDeviceLayer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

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

        // The audio thread marks itself busy before it loads the pointer, so
        // once it is seen idle after the exchange it cannot hold the old one.
        while (audioThreadBusy.load())
            std::this_thread::yield();
    }

    bool isOpen() const noexcept { return current.load() != nullptr; }

    // Audio thread: calls use (device) if a device is open. Never blocks.
    template <typename Use>
    void withDevice (Use&& use) noexcept
    {
        audioThreadBusy.store (true);
        if (auto* device = current.load())
            use (*device);
        audioThreadBusy.store (false);
    }

private:
    std::atomic<MidiOutputDevice*> current { nullptr };
    std::atomic<bool> audioThreadBusy { false };
    std::mutex writers;
};
