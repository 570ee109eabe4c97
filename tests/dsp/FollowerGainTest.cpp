// The follower's gain on its own: levels from a queue, a stereo buffer of 1.0.
#include "dsp/FollowerGain.h"
#include "dsp/LevelTable.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
class QueueSource final : public kelvo::LevelSource
{
public:
    bool takeLevel (float& level) override { return queue.takeNewest (level); }
    kelvo::LevelQueue queue;
};

class FollowerGainTest : public ::testing::Test
{
protected:
    void prepare (double rate = 44100.0) { follower.prepare (rate); }

    // Runs a block of constant 1.0 input and returns the gains applied (channel 0).
    std::vector<float> gains (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 1.0f, numSamples);
        follower.process (buffer.getArrayOfWritePointers(), 2, numSamples, source);
        for (int i = 0; i < numSamples; ++i)
            EXPECT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples };
    }

    void publish (float level) { source.queue.push (level); }

    QueueSource source;
    kelvo::FollowerGain follower;
};

TEST_F (FollowerGainTest, NewLevelRampsLinearlyWithinOneRun)
{
    prepare();
    publish (0.2f);
    gains (128);
    ASSERT_FLOAT_EQ (follower.gain(), 0.2f);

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

    // The next block finds nothing: the fade starts from 0.6, a step a sample.
    const auto next = gains (128);
    EXPECT_FLOAT_EQ (next[0], (float) (0.6 - 0.6 / 220500.0));
    EXPECT_FLOAT_EQ (next[127], (float) (0.6 - 0.6 * 128.0 / 220500.0));
}

TEST_F (FollowerGainTest, QueuedLevelsAreTakenNewestFirstOnePerRun)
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
    EXPECT_FLOAT_EQ (follower.gain(), 0.3f);
}

TEST_F (FollowerGainTest, ExactlyPointTwoCountsAsALevel)
{
    prepare();
    publish (0.2f);
    gains (128);
    EXPECT_FLOAT_EQ (follower.gain(), 0.2f);
}

TEST_F (FollowerGainTest, BeforePrepareALowLevelCutsTheGainAtOnce)
{
    publish (1.0f);
    gains (128);
    ASSERT_FLOAT_EQ (follower.gain(), 1.0f);
    const auto g = gains (128);
    for (const float value : g)
        EXPECT_EQ (value, 0.0f);
}

TEST_F (FollowerGainTest, FadeFollowsTheRampLengthInSamples)
{
    prepare();
    publish (1.0f);
    gains (128);
    const auto g = gains (128);
    EXPECT_FLOAT_EQ (g[0], (float) (1.0 - 1.0 / 220500.0));
    EXPECT_FLOAT_EQ (g[127], (float) (1.0 - 128.0 / 220500.0));
}

// A master that goes quiet: the gain falls linearly to exactly 0 in 5 seconds
// at any block size; neither an empty queue nor a low level restarts the fade.
TEST_F (FollowerGainTest, QuietMasterFadesOutInFiveSecondsAtAnyBlockSize)
{
    for (const int block : { 64, 512, 4096 })
    {
        prepare();
        publish (1.0f);
        gains (block);
        ASSERT_FLOAT_EQ (follower.gain(), 1.0f);

        const int fadeSamples = 5 * 44100;
        int done = 0;
        for (; done < fadeSamples / 2; done += block)
            gains (block);
        EXPECT_NEAR (follower.gain(), 1.0f - (float) done / (float) fadeSamples, 1e-4f) << block;

        publish (0.1f);   // below the threshold: the fade goes on as it was
        for (; done < fadeSamples; done += block)
            gains (block);
        EXPECT_EQ (follower.gain(), 0.0f) << block;
    }
}

TEST_F (FollowerGainTest, ALevelDuringTheFadeEndsIt)
{
    prepare();
    publish (0.9f);
    gains (512);
    for (int b = 0; b < 40; ++b)
        gains (512);
    const float faded = follower.gain();
    ASSERT_LT (faded, 0.9f);

    publish (0.7f);
    const auto g = gains (256);
    EXPECT_FLOAT_EQ (g[0], faded);
    EXPECT_FLOAT_EQ (g[255], 0.7f);
}

// A master's level grows with its pre-gain and its stereo sum; a follower
// follows dynamics and never amplifies.
TEST_F (FollowerGainTest, GainNeverExceedsOne)
{
    prepare();
    for (const float level : { 3.95f, 997.0f, std::numeric_limits<float>::infinity() })
    {
        publish (level);
        for (const float g : gains (512))
            EXPECT_LE (g, 1.0f) << level;
    }
    publish (std::numeric_limits<float>::quiet_NaN());
    for (const float g : gains (512))
        EXPECT_TRUE (g >= 0.0f && g <= 1.0f);
}

TEST_F (FollowerGainTest, NonFiniteSamplesBecomeSilence)
{
    prepare (48000.0);
    publish (1.0f);
    juce::AudioBuffer<float> buffer (2, 300);
    buffer.clear();
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 20, std::numeric_limits<float>::infinity());
    follower.process (buffer.getArrayOfWritePointers(), 2, 300, source);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
}

TEST (LevelTable, QueuesAreBoundedKeepTheNewestAndArePerPort)
{
    kelvo::LevelTable table;
    for (int i = 0; i < 1000; ++i)
        table.push (7, (float) i);
    table.push (127, 0.7f);

    EXPECT_EQ (table[7].size(), kelvo::LevelQueue::capacity);
    float value = -1.0f;
    for (int i = 999; i > 999 - (int) kelvo::LevelQueue::capacity; --i)
    {
        ASSERT_TRUE (table.takeNewest (7, value));
        EXPECT_EQ (value, (float) i);
    }
    EXPECT_FALSE (table.takeNewest (7, value));
    EXPECT_FALSE (table.takeNewest (0, value));
    ASSERT_TRUE (table.takeNewest (127, value));
    EXPECT_EQ (value, 0.7f);
}
}
