#pragma once

#include "plugin/MidiDeviceLayer.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

// A MIDI device layer for tests: a list that can change while the plug-in
// runs, devices that record what they receive (even after they are closed),
// and identifiers that refuse to open.
class FakeMidiDevices final : public kelvo::MidiDeviceLayer
{
public:
    struct Log
    {
        juce::String identifier;
        std::vector<juce::MidiMessage> received;
        bool closed = false;
    };

    // The list is replaced whole, and the next listDevices call reports the new one.
    void setDevices (std::vector<std::pair<juce::String, juce::String>> nameAndIdentifier)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        devices = std::move (nameAndIdentifier);
    }

    // Refusals only accumulate; nothing here removes an identifier once refused.
    void refuseToOpen (const juce::String& identifier)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        refused.push_back (identifier);
    }

    juce::Array<juce::MidiDeviceInfo> listDevices() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        juce::Array<juce::MidiDeviceInfo> list;
        for (const auto& [name, identifier] : devices)
            list.add ({ name, identifier });
        return list;
    }

    std::unique_ptr<kelvo::MidiOutputDevice> openDevice (const juce::String& identifier) override
    {
        // Refusal is checked first, so a refused identifier leaves no Log and does not add to
        // openCount.
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& r : refused)
            if (r == identifier)
                return {};
        // Each Log sits behind its own unique_ptr, so its address stays fixed as the vector grows
        // and the reference held by Device stays valid.
        logs.push_back (std::make_unique<Log>());
        logs.back()->identifier = identifier;
        return std::make_unique<Device> (*logs.back());
    }

    // Every device opened so far, in order of opening.
    std::vector<const Log*> opened()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::vector<const Log*> result;
        for (const auto& log : logs)
            result.push_back (log.get());
        return result;
    }

    int openCount() { return (int) opened().size(); }

private:
    struct Device final : kelvo::MidiOutputDevice
    {
        explicit Device (Log& l)
            : log (l)
        {
            // Reserving 65536 messages up front keeps push_back from reallocating until that many
            // have arrived.
            log.received.reserve (1 << 16);
        }
        ~Device() override { log.closed = true; }
        void sendMessageNow (const juce::MidiMessage& message) override { log.received.push_back (message); }
        Log& log;
    };

    std::mutex mutex;
    std::vector<std::pair<juce::String, juce::String>> devices;
    std::vector<juce::String> refused;
    std::vector<std::unique_ptr<Log>> logs;
};
