// The follower role through the processor: "Master" off, its port of the
// shared level table, the MIDI it does not send. The gain's own rules are
// tested on the follower gain itself.
#include "BufferChecks.h"
#include "ProcessorTestHelpers.h"
#include "SignalBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace kelvo;

namespace
{
constexpr int followerPort = 5;

class FollowerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        drainLevelTable();
        setPlain (follower, "master", 0.0f);
        setPlain (follower, "port_combobox", (float) followerPort);
    }

    void prepare (double rate = 44100.0) { follower.prepareToPlay (rate, 512); }

    // Runs a block of constant 1.0 input and returns the gains applied (channel 0).
    std::vector<float> gains (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 1.0f, numSamples);
        juce::MidiBuffer midi;
        follower.processBlock (buffer, midi);
        EXPECT_TRUE (midi.isEmpty());
        for (int i = 0; i < numSamples; ++i)
            EXPECT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples };
    }

    static void publish (float level) { KelvoMidiAudioProcessor::publishLevel (followerPort, level); }

    KelvoMidiAudioProcessor follower;
};

TEST_F (FollowerTest, WithoutAMasterTheOutputIsSilent)
{
    prepare();
    for (const float g : gains (1000))
        EXPECT_EQ (g, 0.0f);
}

TEST_F (FollowerTest, FollowsTheLevelOfItsOwnPortOnly)
{
    prepare();
    KelvoMidiAudioProcessor::publishLevel (followerPort + 1, 0.9f);
    publish (0.6f);
    const auto g = gains (256);
    EXPECT_FLOAT_EQ (g[255], 0.6f);
}

// A master publishes once per 128-sample analysis chunk (512 samples at
// 44.1 kHz). Whichever instance the host runs first, and whatever the two
// block sizes, a follower of a steady master holds its gain without dips.
TEST_F (FollowerTest, SteadyMasterGivesASteadyGain)
{
    const auto tone = SignalBuilder (44100.0).tone (220.0, 2.0, 0.5f).samples;
    for (const bool masterFirst : { true, false })
    {
        for (const auto& [masterBlock, followerBlock] :
             { std::pair { 512, 512 }, { 512, 128 }, { 256, 512 }, { 1024, 64 }, { 64, 1024 }, { 4096, 256 } })
        {
            drainLevelTable();
            KelvoMidiAudioProcessor master;
            setPlain (master, "port_combobox", (float) followerPort);
            master.prepareToPlay (44100.0, masterBlock);
            prepare();

            const int cycle = std::max (masterBlock, followerBlock);
            juce::AudioBuffer<float> masterBuffer (1, masterBlock);
            juce::MidiBuffer midi;
            auto runMaster = [&] (int at)
            {
                for (int m = 0; m < cycle; m += masterBlock)
                {
                    masterBuffer.copyFrom (0, 0, tone.data() + at + m, masterBlock);
                    master.processBlock (masterBuffer, midi);
                }
            };

            float lowest = 1.0f;
            for (int at = 0; at + cycle <= (int) tone.size(); at += cycle)
            {
                if (masterFirst)
                    runMaster (at);
                for (int f = 0; f < cycle; f += followerBlock)
                {
                    const auto g = gains (followerBlock);
                    if (at >= 44100 / 2)   // the note is long established
                        lowest = std::min (lowest, *std::min_element (g.begin(), g.end()));
                }
                if (! masterFirst)
                    runMaster (at);
            }
            EXPECT_GT (lowest, 0.49f) << masterBlock << "/" << followerBlock
                                      << (masterFirst ? ", master first" : ", follower first");
        }
    }
}

TEST_F (FollowerTest, OddBlockSizesAndBadInput)
{
    prepare (48000.0);
    publish (0.8f);
    for (const int size : { 0, 1, 127, 128, 129, 1000 })
        gains (size);

    juce::AudioBuffer<float> buffer (2, 300);
    buffer.clear();
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 20, std::numeric_limits<float>::infinity());
    juce::MidiBuffer midi;
    publish (1.0f);
    follower.processBlock (buffer, midi);
    EXPECT_TRUE (bufferchecks::allFinite (buffer));
}

// Every instance in the process shares one table: a port is one master's.
TEST (LevelPorts, SharedByInstancesAndIndependentPerPort)
{
    drainLevelTable();
    KelvoMidiAudioProcessor::publishLevel (0, 0.5f);
    KelvoMidiAudioProcessor::publishLevel (127, 0.7f);
    float value = 0.0f;
    EXPECT_FALSE (KelvoMidiAudioProcessor::takeLevel (1, value));
    ASSERT_TRUE (KelvoMidiAudioProcessor::takeLevel (127, value));
    EXPECT_EQ (value, 0.7f);
    ASSERT_TRUE (KelvoMidiAudioProcessor::takeLevel (0, value));
    EXPECT_EQ (value, 0.5f);
}
}
