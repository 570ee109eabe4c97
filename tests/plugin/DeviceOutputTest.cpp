// External MIDI output: which device opens when, and what reaches it.
#include "AllocationCounter.h"
#include "FakeMidiDevices.h"
#include "ProcessorTestHelpers.h"
#include "SignalBuilder.h"

#include <gtest/gtest.h>

using namespace kelvo;

namespace
{
// Builds a fresh fake device list with "Synth A" first and "Synth B" second, each with its own
// identifier; the position-based tests below rely on that order.
std::shared_ptr<FakeMidiDevices> twoSynths()
{
    auto devices = std::make_shared<FakeMidiDevices>();
    devices->setDevices ({ { "Synth A", "id-a" }, { "Synth B", "id-b" } });
    return devices;
}

// Compares two message lists by JUCE's text description of each message, so they match only with
// equal length and the same messages in the same order; a length difference returns false before
// any message is compared.
bool sameMessages (const std::vector<juce::MidiMessage>& a, const std::vector<juce::MidiMessage>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].getDescription() != b[i].getDescription())
            return false;
    return true;
}

TEST (DeviceOutput, NoDevicesMeansTheChoiceIsNoneOnly)
{
    auto devices = std::make_shared<FakeMidiDevices>();
    KelvoMidiAudioProcessor processor (devices);
    // With no devices the choice range ends at 1, so it holds only the entries that come before
    // any device; with two devices, plain value 3 picks the second one.
    EXPECT_FLOAT_EQ (processor.getParameters().getParameter ("midiDevice")->getNormalisableRange().end, 1.0f);
    processor.prepareToPlay (44100.0, 512);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // A state round trip must not open anything when there is no device to open, so the open count
    // stays at zero.
    processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (devices->openCount(), 0);
    EXPECT_FALSE (processor.isExternalDeviceOpen());
}

TEST (DeviceOutput, ParameterPicksByPositionInTheCurrentList)
{
    auto devices = twoSynths();
    KelvoMidiAudioProcessor processor (devices);
    // Plain value 3 is the second device's position in the current list; nothing opens until
    // prepareToPlay, which is why the count is checked only after it.
    setPlain (processor, "midiDevice", 3.0f);
    processor.prepareToPlay (44100.0, 512);
    ASSERT_EQ (devices->openCount(), 1);
    EXPECT_EQ (devices->opened()[0]->identifier, "id-b");
    EXPECT_TRUE (processor.isExternalDeviceOpen());

    // Once the list shrinks, position 3 names no device, so the next prepareToPlay closes the open
    // handle and opens nothing new, leaving the open count at 1.
    devices->setDevices ({ { "Synth A", "id-a" } });   // the second device went away
    processor.prepareToPlay (44100.0, 512);
    EXPECT_FALSE (processor.isExternalDeviceOpen());
    EXPECT_TRUE (devices->opened()[0]->closed);
    EXPECT_EQ (devices->openCount(), 1);
}

TEST (DeviceOutput, SameNameOpensTheFirstInListOrder)
{
    auto devices = std::make_shared<FakeMidiDevices>();
    devices->setDevices ({ { "Twin", "first" }, { "Twin", "second" } });
    KelvoMidiAudioProcessor processor (devices);
    // The name is set first and the parameter then points at the second twin; every open still
    // goes to "first", so two devices sharing a name resolve to the earlier one in list order.
    processor.setMidiOutputDevice ("Twin");
    setPlain (processor, "midiDevice", 3.0f);   // the position of the second twin
    processor.prepareToPlay (44100.0, 512);
    for (const auto* log : devices->opened())
        EXPECT_EQ (log->identifier, "first");
}

TEST (DeviceOutput, ReselectingClosesAndReopens)
{
    auto devices = twoSynths();
    KelvoMidiAudioProcessor processor (devices);
    processor.setMidiOutputDevice ("Synth A");
    // Selecting the same name twice still closes the first handle and opens a second one, so only
    // the latest handle stays live.
    processor.setMidiOutputDevice ("Synth A");
    const auto opened = devices->opened();
    ASSERT_EQ (opened.size(), 2u);
    EXPECT_TRUE (opened[0]->closed);
    EXPECT_FALSE (opened[1]->closed);
}

TEST (DeviceOutput, UnknownNameOrFailedOpenLeavesNoDevice)
{
    auto devices = twoSynths();
    // Opening "id-b" will fail in the fake, so the failed-open path can be exercised without a
    // real device.
    devices->refuseToOpen ("id-b");
    KelvoMidiAudioProcessor processor (devices);
    processor.setMidiOutputDevice ("Synth A");
    ASSERT_TRUE (processor.isExternalDeviceOpen());
    // An unknown name closes the current device instead of keeping it open.
    processor.setMidiOutputDevice ("Not There");
    EXPECT_FALSE (processor.isExternalDeviceOpen());
    EXPECT_TRUE (devices->opened()[0]->closed);

    processor.setMidiOutputDevice ("Synth B");   // refuses to open
    EXPECT_FALSE (processor.isExternalDeviceOpen());

    processor.closeMidiOutputDevice();   // nothing open: nothing happens
    EXPECT_FALSE (processor.isExternalDeviceOpen());

    // Processing goes on without a device.
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.prepareToPlay (44100.0, 512);
    processor.processBlock (buffer, midi);
    // The host buffer still receives MIDI even though no device is open.
    EXPECT_FALSE (midi.isEmpty());
}

TEST (DeviceOutput, EveryMessageOnceInHostOrderAcrossChunks)
{
    auto devices = twoSynths();
    KelvoMidiAudioProcessor processor (devices);
    setPlain (processor, "enable_modulation", 1.0f);
    // A 1536-sample block splits into three chunks; each message forwarded from any chunk must
    // reach the device exactly once, in the host's order.
    processor.prepareToPlay (44100.0, 1536);
    processor.setMidiOutputDevice ("Synth A");

    // 1536 samples at 44.1 kHz: three chunks per block.
    const auto signal =
        SignalBuilder (44100.0).silence (0.05).tone (330.0, 0.5).silence (0.3).tone (440.0, 0.3).samples;
    std::vector<juce::MidiMessage> hostSaw;
    for (const auto& block : processSignal (processor, signal, 1536, 2))
        hostSaw.insert (hostSaw.end(), block.begin(), block.end());

    const auto& received = devices->opened()[0]->received;
    EXPECT_GT (received.size(), 50u);
    // The device log must equal all host blocks joined end to end, neither more nor less.
    EXPECT_TRUE (sameMessages (received, hostSaw));
}

TEST (DeviceOutput, SwitchingMidNoteSendsTheLaterNoteOffToTheNewDevice)
{
    auto devices = twoSynths();
    KelvoMidiAudioProcessor processor (devices);
    processor.prepareToPlay (44100.0, 512);
    processor.setMidiOutputDevice ("Synth A");

    processSignal (processor, SignalBuilder (44100.0).tone (440.0, 0.3).samples);
    // The switch happens while the 440 Hz tone (note 69) is still sounding.
    processor.setMidiOutputDevice ("Synth B");
    processSignal (processor, SignalBuilder (44100.0).silence (0.2).samples);

    const auto opened = devices->opened();
    ASSERT_EQ (opened.size(), 2u);
    auto countNoteOffs = [] (const FakeMidiDevices::Log& log, int note)
    {
        int n = 0;
        for (const auto& m : log.received)
            n += m.isNoteOff() && m.getNoteNumber() == note;
        return n;
    };
    bool oldGotNoteOn = false;
    for (const auto& m : opened[0]->received)
        oldGotNoteOn |= m.isNoteOn() && m.getNoteNumber() == 69;
    EXPECT_TRUE (oldGotNoteOn);
    // The old device got the note-on but none of its note-offs; all four note-offs for 69 go to
    // the device that is current when the release comes.
    EXPECT_EQ (countNoteOffs (*opened[0], 69), 0);
    EXPECT_EQ (countNoteOffs (*opened[1], 69), 4);
}

TEST (DeviceOutput, FollowerSendsNothing)
{
    auto devices = twoSynths();
    KelvoMidiAudioProcessor processor (devices);
    // Plain value 0 puts the processor in the follower role; the device still opens but must
    // receive nothing.
    setPlain (processor, "master", 0.0f);
    processor.prepareToPlay (44100.0, 512);
    processor.setMidiOutputDevice ("Synth A");
    processSignal (processor, SignalBuilder (44100.0).tone (440.0, 0.3).samples);
    EXPECT_TRUE (devices->opened()[0]->received.empty());
}

TEST (DeviceOutput, DestructionClosesTheDevice)
{
    auto devices = twoSynths();
    {
        KelvoMidiAudioProcessor processor (devices);
        processor.setMidiOutputDevice ("Synth B");
    }
    // Destroying the processor closes its open device without an explicit close call.
    EXPECT_TRUE (devices->opened()[0]->closed);
}
}

namespace
{
TEST (DeviceOutput, ForwardingNeverAllocates)
{
    auto devices = twoSynths();
    KelvoMidiAudioProcessor processor (devices);
    setPlain (processor, "enable_modulation", 1.0f);
    processor.prepareToPlay (44100.0, 512);
    processor.setMidiOutputDevice ("Synth A");

    const auto signal = SignalBuilder (44100.0).tone (330.0, 0.5).silence (0.3).tone (220.0, 0.5).samples;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto runBlock = [&] (int b)
    {
        const size_t offset = ((size_t) b * 512) % (signal.size() - 512);
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, signal.data() + offset, 512);
        processor.processBlock (buffer, midi);
    };

    // The first block runs before the scope starts, so one-time first-use work is not counted; the
    // next 1999 blocks must forward over 1000 messages with no heap allocation.
    runBlock (0);
    const AllocationScope scope;
    for (int b = 1; b < 2000; ++b)
        runBlock (b);
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_GT (devices->opened()[0]->received.size(), 1000u);
}
}
