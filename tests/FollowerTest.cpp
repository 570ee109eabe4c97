#include "ProcessorTestHelpers.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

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

TEST_F (FollowerTest, NewLevelRampsLinearlyWithinOneRun)
{
    prepare();
    publish (0.2f);
    gains (128);
    ASSERT_FLOAT_EQ (follower.getPreviousGain(), 0.2f);

    publish (0.6f);
    const auto g = gains (256);
    float expected = 0.2f;
    for (int k = 0; k < 128; ++k)
    {
        EXPECT_FLOAT_EQ (g[(size_t) k], expected) << k;
        expected += (0.6f - 0.2f) / 128.0f;
    }
    // The second run of the block finds the queue empty and keeps 0.6.
    for (int k = 128; k < 256; ++k)
        EXPECT_FLOAT_EQ (g[(size_t) k], 0.6f);

    // The next block starts from level 0 again, so the fade starts from 0.6.
    const auto next = gains (128);
    EXPECT_FLOAT_EQ (next[0], (float) (0.6 - 0.6 * 128.0 / 220500.0));
}

TEST_F (FollowerTest, QueuedLevelsAreTakenNewestFirstOnePerRun)
{
    prepare();
    publish (0.3f);
    publish (0.5f);
    publish (0.9f);
    const auto g = gains (384);
    // Each run ends one increment short of its level; the next run starts there.
    EXPECT_NEAR (g[127], 0.9f * 127.0f / 128.0f, 1e-5f);
    EXPECT_NEAR (g[128], 0.9f, 1e-5f);
    EXPECT_NEAR (g[256], 0.5f, 1e-5f);
    EXPECT_NEAR (g[383], 0.5f + (0.3f - 0.5f) * 127.0f / 128.0f, 1e-5f);
    EXPECT_FLOAT_EQ (follower.getPreviousGain(), 0.3f);
}

TEST_F (FollowerTest, ExactlyPointTwoCountsAsALevel)
{
    prepare();
    publish (0.2f);
    gains (128);
    EXPECT_FLOAT_EQ (follower.getPreviousGain(), 0.2f);
}

TEST_F (FollowerTest, BeforePrepareALowLevelCutsTheGainAtOnce)
{
    publish (1.0f);
    gains (128);
    ASSERT_FLOAT_EQ (follower.getPreviousGain(), 1.0f);
    const auto g = gains (128);
    for (const float value : g)
        EXPECT_EQ (value, 0.0f);
}

TEST_F (FollowerTest, FadeOfARunFollowsTheRampLengthInSamples)
{
    prepare();
    publish (1.0f);
    gains (128);
    const auto g = gains (128);
    EXPECT_FLOAT_EQ (g[0], (float) (1.0 - 128.0 / 220500.0));
}

// A master that goes quiet: the follower fades to exactly 0 within a minute,
// not the better part of an hour. (With 512-sample blocks the first run of
// each block restarts the fade while the gain is 0.2 or more, then the last
// fade runs its 5 seconds: about 37 seconds in all.)
TEST_F (FollowerTest, QuietMasterFadesOutWithinSeconds)
{
    prepare();
    publish (1.0f);
    gains (512);

    int blocksPerSecond = 44100 / 512;
    for (int b = 0; b < blocksPerSecond; ++b)
        gains (512);
    EXPECT_GT (follower.getPreviousGain(), 0.5f) << "fades gradually, not at once";

    for (int b = 0; b < 30 * blocksPerSecond; ++b)
        gains (512);
    EXPECT_GT (follower.getPreviousGain(), 0.0f);

    for (int b = 0; b < 15 * blocksPerSecond; ++b)
        gains (512);
    EXPECT_EQ (follower.getPreviousGain(), 0.0f);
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
    EXPECT_TRUE (testsignals::allFinite (buffer));
}

TEST (LevelQueue, BoundedWithTheNewestKept)
{
    drainLevelTable();
    for (int i = 0; i < 1000; ++i)
        KelvoMidiAudioProcessor::publishLevel (7, (float) i);

    EXPECT_EQ (KelvoMidiAudioProcessor::volume_data[7].size(), LevelQueue::capacity);
    float value = -1.0f;
    for (int i = 999; i > 999 - (int) LevelQueue::capacity; --i)
    {
        ASSERT_TRUE (KelvoMidiAudioProcessor::takeLevel (7, value));
        EXPECT_EQ (value, (float) i);
    }
    EXPECT_FALSE (KelvoMidiAudioProcessor::takeLevel (7, value));
}

TEST (LevelQueue, PortsAreIndependent)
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
