// What the note engine does that the host cannot see: the level it publishes
// for followers, and that the audio path never allocates.
#include "AllocationCounter.h"
#include "ProcessorTestHelpers.h"
#include "SignalBuilder.h"

#include <gtest/gtest.h>

namespace
{
// The port the processor publishes its level on; SetUp selects it through "port_combobox".
constexpr int port = 9;

// `takeLevel` pops until the port's queue is empty, so this returns everything published since the
// last drain, newest first.
std::vector<float> drainPort()
{
    std::vector<float> newestFirst;
    float value = 0.0f;
    while (KelvoMidiAudioProcessor::takeLevel (port, value))
        newestFirst.push_back (value);
    return newestFirst;
}

class EngineInternals : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The level table is static and shared by every processor instance, so levels left over
        // from earlier tests are cleared before each one.
        drainLevelTable();
        setPlain (processor, "port_combobox", (float) port);
        processor.prepareToPlay (44100.0, 512);
    }

    juce::MidiBuffer runBlock (const float* samples)
    {
        juce::AudioBuffer<float> buffer (1, 512);
        buffer.copyFrom (0, 0, samples, 512);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        return midi;
    }

    KelvoMidiAudioProcessor processor;
};

TEST_F (EngineInternals, SilencePublishesFourZerosThenNothing)
{
    const std::vector<float> silence (512, 0.0f);
    for (int b = 0; b < 10; ++b)
        runBlock (silence.data());
    // Forty chunks of silence must publish exactly four zeros and then stop publishing.
    EXPECT_EQ (drainPort(), std::vector<float> (4, 0.0f));
}

TEST_F (EngineInternals, EveryPitchedChunkPublishesItsLevel)
{
    const auto tone = SignalBuilder (44100.0).tone (330.0, 0.5, 0.4f).samples;
    int pitched = 0;
    for (size_t start = 0; start + 512 <= tone.size(); start += 512)
    {
        // Draining before the block means `published` holds only what this block put out.
        drainPort();
        const auto midi = runBlock (tone.data() + start);
        bool hasWheel = false;
        for (const auto m : midi)
            hasWheel |= m.getMessage().isPitchWheel();
        const auto published = drainPort();
        // A block that carries a pitch-wheel message counts as pitched; each such block must
        // publish exactly one level, the same value the processor reports through `getLevel`.
        if (hasWheel)
        {
            ++pitched;
            ASSERT_EQ (published.size(), 1u);
            EXPECT_EQ (published[0], processor.getLevel());
        }
    }
    // Half a second at 512 samples a block is about 43 blocks, and more than 30 of them must be
    // pitched.
    EXPECT_GT (pitched, 30);
    EXPECT_NEAR (processor.getLevel(), 0.4f, 0.03f);
}

TEST_F (EngineInternals, CountersStopAtTheirCeiling)
{
    // One-sample chunks reach the ceiling quickly through the engine itself.
    juce::MidiBuffer midi;
    float sample = 0.0f;
    for (int i = 0; i < KelvoMidiAudioProcessor::counterCeiling + 100; ++i)
    {
        // Each call passes one zero sample on both channels, so every call counts as both silent
        // and a pitch miss; running 100 calls past the ceiling checks that the counters saturate
        // there.
        processor.processBlockPartial (&sample, &sample, 1, midi);
        midi.clear();
    }
    EXPECT_EQ (processor.getSilenceCount(), KelvoMidiAudioProcessor::counterCeiling);
    EXPECT_EQ (processor.getPitchMissCount(), KelvoMidiAudioProcessor::counterCeiling);

    // After such a silence a note still starts, as one after a long gap.
    int velocity = 0;
    for (const auto& block : processSignal (processor, SignalBuilder (44100.0).tone (440.0, 0.3).samples))
        for (const auto& m : block)
            if (m.isNoteOn())
                velocity = m.getVelocity();
    // The first note after the saturated silence must still start, at velocity 126, and it resets
    // the silence count.
    EXPECT_EQ (velocity, 126);
    EXPECT_EQ (processor.getSilenceCount(), 0);
}

// Thousands of blocks of tone, silence and noise, in both roles, without a
// single heap allocation after the first block.
TEST_F (EngineInternals, AudioPathNeverAllocates)
{
    SignalBuilder signal (44100.0);
    signal.tone (220.0, 2.0).silence (2.0).noisyTone (440.0, 2.0, 0.3f, 0.5f, 3).glide (200.0, 900.0, 2.0);
    setPlain (processor, "enable_modulation", 1.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto runAll = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // The modulo wraps the read position so that a 512-sample window always fits inside
            // the signal.
            const size_t offset = ((size_t) b * 512) % (signal.samples.size() - 512);
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, signal.samples.data() + offset, 512);
            processor.processBlock (buffer, midi);
        }
    };

    // The first block runs outside the scope, so allocations it makes are not counted.
    runAll (1);
    {
        const AllocationScope scope;
        runAll (3000);
        EXPECT_EQ (scope.count(), 0u) << "master role";
    }

    auto* master = processor.getParameters().getParameter ("master");
    // Setting "master" to 0 switches the processor to the follower role.
    master->setValueNotifyingHost (0.0f);
    runAll (1);
    {
        const AllocationScope scope;
        for (int b = 0; b < 2000; ++b)
        {
            // A level is published before every block so that the follower takes a new level on
            // each pass; the publish itself is counted inside the scope too.
            KelvoMidiAudioProcessor::publishLevel (port, 0.5f);
            runAll (1);
        }
        EXPECT_EQ (scope.count(), 0u) << "follower role";
    }
}
}
