// The audio path never allocates, in either role.
#include "AllocationCounter.h"
#include "ProcessorTestHelpers.h"
#include "SignalBuilder.h"

#include <gtest/gtest.h>

using namespace kelvo;

namespace
{
constexpr int port = 9;

class AudioPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        drainLevelTable();
        setPlain (processor, "port_combobox", (float) port);
        processor.prepareToPlay (44100.0, 512);
    }

    KelvoMidiAudioProcessor processor;
};

// Thousands of blocks of tone, silence and noise, in both roles, without a
// single heap allocation from the first block on (the host's MIDI buffer is
// sized by the host, as a DAW does).
TEST_F (AudioPath, NeverAllocatesInEitherRole)
{
    SignalBuilder signal (44100.0);
    signal.tone (220.0, 2.0).silence (2.0).noisyTone (440.0, 2.0, 0.3f, 0.5f, 3).glide (200.0, 900.0, 2.0);
    setPlain (processor, "enable_modulation", 1.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    auto runAll = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            const size_t offset = ((size_t) b * 512) % (signal.samples.size() - 512);
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, signal.samples.data() + offset, 512);
            processor.processBlock (buffer, midi);
        }
    };

    {
        const AllocationScope scope;
        runAll (3000);
        EXPECT_EQ (scope.count(), 0u) << "master role";
    }

    auto* master = processor.getParameters().getParameter ("master");
    master->setValueNotifyingHost (0.0f);
    runAll (1);
    {
        const AllocationScope scope;
        for (int b = 0; b < 2000; ++b)
        {
            KelvoMidiAudioProcessor::publishLevel (port, 0.5f);
            runAll (1);
        }
        EXPECT_EQ (scope.count(), 0u) << "follower role";
    }
}
}
