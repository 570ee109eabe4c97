/*
 * Puts JUCE's MidiOutput behind the MidiDeviceLayer interfaces. The layer lists outputs and opens
 * one by identifier. Each opened device owns its juce::MidiOutput and closes it when it is
 * destroyed.
 */
#include "plugin/MidiDeviceLayer.h"

namespace kelvo
{
namespace
{
    class SystemMidiOutput final : public MidiOutputDevice
    {
    public:
        explicit SystemMidiOutput (std::unique_ptr<juce::MidiOutput> deviceToUse)
            : device (std::move (deviceToUse))
        {}
        void sendMessageNow (const juce::MidiMessage& message) override { device->sendMessageNow (message); }

    private:
        std::unique_ptr<juce::MidiOutput> device;
    };

    class SystemMidiDeviceLayer final : public MidiDeviceLayer
    {
    public:
        juce::Array<juce::MidiDeviceInfo> listDevices() override { return juce::MidiOutput::getAvailableDevices(); }

        std::unique_ptr<MidiOutputDevice> openDevice (const juce::String& identifier) override
        {
            // When JUCE cannot open the identifier, this returns an empty pointer, so callers must
            // check for null.
            if (auto device = juce::MidiOutput::openDevice (identifier))
                return std::make_unique<SystemMidiOutput> (std::move (device));
            return {};
        }
    };
}

// Returned as a shared_ptr so that several owners can hold the same layer.
std::shared_ptr<MidiDeviceLayer> createSystemMidiDeviceLayer() { return std::make_shared<SystemMidiDeviceLayer>(); }
}
