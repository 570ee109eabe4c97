/*
 * Tests the follower role: with "master" off, the processor reads the levels published on its port
 * and applies them as a gain to its input, sending no MIDI. As the tests expect it, each
 * 128-sample run takes at most one queued level, newest first, and ramps linearly to it from the
 * previous gain. When no level of at least 0.2 arrives, the gain fades linearly from its current
 * value to zero over five seconds of samples. The gain stays within 0..1 whatever is published,
 * and because the level table is static, each test drains it before it starts.
 */
#include "ProcessorTestHelpers.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace
{
constexpr int followerPort = 5;

class FollowerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        drainLevelTable();
        // Turning "master" off makes this instance a follower.
        setPlain (follower, "master", 0.0f);
        setPlain (follower, "port_combobox", (float) followerPort);
    }

    // `prepare` is kept out of SetUp so that one test can run the follower without ever calling
    // prepareToPlay.
    void prepare (double rate = 44100.0) { follower.prepareToPlay (rate, 512); }

    // Runs a block of constant 1.0 input and returns the gains applied (channel 0).
    std::vector<float> gains (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 1.0f, numSamples);
        juce::MidiBuffer midi;
        follower.processBlock (buffer, midi);
        // A follower sends no MIDI, and both channels must get the same gain.
        EXPECT_TRUE (midi.isEmpty());
        for (int i = 0; i < numSamples; ++i)
            EXPECT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
        // The input is all 1.0, so each output sample is the gain applied at that sample.
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples };
    }

    static void publish (float level) { KelvoMidiAudioProcessor::publishLevel (followerPort, level); }

    KelvoMidiAudioProcessor follower;
};

TEST_F (FollowerTest, WithoutAMasterTheOutputIsSilent)
{
    // With nothing published, the gain is zero from the first sample.
    prepare();
    for (const float g : gains (1000))
        EXPECT_EQ (g, 0.0f);
}

TEST_F (FollowerTest, NewLevelRampsLinearlyWithinOneRun)
{
    prepare();
    publish (0.2f);
    // One 128-sample run is enough to reach 0.2, which then becomes the previous gain.
    gains (128);
    ASSERT_FLOAT_EQ (follower.getPreviousGain(), 0.2f);

    publish (0.6f);
    const auto g = gains (256);
    // The ramp starts at the previous gain and rises by (0.6 - 0.2) / 128 = 0.003125 a sample, so
    // g[k] = 0.2 + 0.003125 k.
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
    // Five seconds at 44.1 kHz is 220500 samples, so the fade drops 0.6 / 220500 each sample, and
    // the first sample is already one step down.
    EXPECT_FLOAT_EQ (next[0], (float) (0.6 - 0.6 / 220500.0));
    EXPECT_FLOAT_EQ (next[127], (float) (0.6 - 0.6 * 128.0 / 220500.0));
}

TEST_F (FollowerTest, QueuedLevelsAreTakenNewestFirstOnePerRun)
{
    prepare();
    // Three queued levels are taken one per run, newest first: 0.9 from 0, then 0.5 from 0.9, then
    // 0.3 from 0.5.
    publish (0.3f);
    publish (0.5f);
    publish (0.9f);
    const auto g = gains (384);
    // Each run ends one increment short of its level; the next run starts there.
    EXPECT_NEAR (g[127], 0.9f * 127.0f / 128.0f, 1e-5f);
    EXPECT_NEAR (g[128], 0.9f, 1e-5f);
    // g[256] is the first sample of the third run, which still holds the 0.5 the second run
    // reached.
    EXPECT_NEAR (g[256], 0.5f, 1e-5f);
    EXPECT_NEAR (g[383], 0.5f + (0.3f - 0.5f) * 127.0f / 128.0f, 1e-5f);
    EXPECT_FLOAT_EQ (follower.getPreviousGain(), 0.3f);
}

// The threshold is inclusive: a level of exactly 0.2 is applied, not treated as quiet.
TEST_F (FollowerTest, ExactlyPointTwoCountsAsALevel)
{
    prepare();
    publish (0.2f);
    gains (128);
    EXPECT_FLOAT_EQ (follower.getPreviousGain(), 0.2f);
}

TEST_F (FollowerTest, BeforePrepareALowLevelCutsTheGainAtOnce)
{
    // Without prepareToPlay, a block that finds no level drops the gain straight to zero instead
    // of fading.
    publish (1.0f);
    gains (128);
    ASSERT_FLOAT_EQ (follower.getPreviousGain(), 1.0f);
    const auto g = gains (128);
    for (const float value : g)
        EXPECT_EQ (value, 0.0f);
}

TEST_F (FollowerTest, FadeFollowsTheRampLengthInSamples)
{
    prepare();
    publish (1.0f);
    gains (128);
    const auto g = gains (128);
    // The fade step is the starting gain over 220500 samples: here 1 / 220500 a sample.
    EXPECT_FLOAT_EQ (g[0], (float) (1.0 - 1.0 / 220500.0));
    EXPECT_FLOAT_EQ (g[127], (float) (1.0 - 128.0 / 220500.0));
}

// A master that goes quiet: the gain falls linearly to exactly 0 in 5 seconds
// at any block size; neither an empty queue nor a low level restarts the fade.
TEST_F (FollowerTest, QuietMasterFadesOutInFiveSecondsAtAnyBlockSize)
{
    for (const int block : { 64, 512, 4096 })
    {
        prepare();
        publish (1.0f);
        gains (block);
        ASSERT_FLOAT_EQ (follower.getPreviousGain(), 1.0f);

        // The fade runs block by block to its half-way point; `done` counts whole blocks, so the
        // expected gain is 1 - done / 220500 at any block size.
        const int fadeSamples = 5 * 44100;
        int done = 0;
        for (; done < fadeSamples / 2; done += block)
            gains (block);
        EXPECT_NEAR (follower.getPreviousGain(), 1.0f - (float) done / (float) fadeSamples, 1e-4f) << block;

        // A level of 0.1 is below the 0.2 threshold, so it neither restarts the fade nor changes
        // its step.
        publish (0.1f);   // below the threshold: the fade goes on as it was
        for (; done < fadeSamples; done += block)
            gains (block);
        // The fade must end at exactly 0, not below it.
        EXPECT_EQ (follower.getPreviousGain(), 0.0f) << block;
    }
}

TEST_F (FollowerTest, ALevelDuringTheFadeEndsIt)
{
    prepare();
    publish (0.9f);
    gains (512);
    for (int b = 0; b < 40; ++b)
        gains (512);
    const float faded = follower.getPreviousGain();
    ASSERT_LT (faded, 0.9f);

    publish (0.7f);
    const auto g = gains (256);
    // The ramp to the new level starts from wherever the fade had reached, and the second run,
    // finding the queue empty, holds 0.7.
    EXPECT_FLOAT_EQ (g[0], faded);
    EXPECT_FLOAT_EQ (g[255], 0.7f);
}

// A master's level grows with its pre-gain and its stereo sum; a follower
// follows dynamics and never amplifies.
TEST_F (FollowerTest, GainNeverExceedsOne)
{
    prepare();
    // Levels above 1, infinity included, must be clamped to 1; NaN must still give a gain within
    // 0..1.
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

// A master publishes once per 128-sample analysis chunk (512 samples at
// 44.1 kHz). Whichever instance the host runs first, and whatever the two
// block sizes, a follower of a steady master holds its gain without dips.
TEST_F (FollowerTest, SteadyMasterGivesASteadyGain)
{
    const auto tone = testsignals::sine (220.0, 44100.0, 44100 * 2, 0.5f);
    for (const bool masterFirst : { true, false })
    {
        for (const auto& [masterBlock, followerBlock] : { std::pair { 512, 512 }, { 512, 128 }, { 256, 512 },
                                                          { 1024, 64 }, { 64, 1024 }, { 4096, 256 } })
        {
            drainLevelTable();
            KelvoMidiAudioProcessor master;
            setPlain (master, "port_combobox", (float) followerPort);
            master.prepareToPlay (44100.0, masterBlock);
            prepare();

            // Each cycle covers the longer of the two block sizes, so that both instances process
            // the same stretch of time before the other runs again.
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
                // Runs the master before or after the follower in each cycle, covering both orders
                // in which a host might call the two instances.
                if (masterFirst)
                    runMaster (at);
                for (int f = 0; f < cycle; f += followerBlock)
                {
                    const auto g = gains (followerBlock);
                    // The first half second is skipped so that the note's attack does not count;
                    // after that, a 0.5 sine must keep the gain above 0.49.
                    if (at >= 44100 / 2)   // the note is long established
                        lowest = std::min (lowest, *std::min_element (g.begin(), g.end()));
                }
                if (! masterFirst)
                    runMaster (at);
            }
            EXPECT_GT (lowest, 0.49f) << masterBlock << "/" << followerBlock << (masterFirst ? ", master first" : ", follower first");
        }
    }
}

TEST_F (FollowerTest, OddBlockSizesAndBadInput)
{
    // A 48 kHz rate and block sizes of 0, 1 and values that are not multiples of 128 must all run
    // without failing.
    prepare (48000.0);
    publish (0.8f);
    for (const int size : { 0, 1, 127, 128, 129, 1000 })
        gains (size);

    juce::AudioBuffer<float> buffer (2, 300);
    buffer.clear();
    // NaN and infinite input samples must still produce finite output.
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
    // A thousand levels overfill port 7's queue, which must keep only the newest `capacity` values
    // and drop the older ones.
    for (int i = 0; i < 1000; ++i)
        KelvoMidiAudioProcessor::publishLevel (7, (float) i);

    EXPECT_EQ (KelvoMidiAudioProcessor::volume_data[7].size(), LevelQueue::capacity);
    float value = -1.0f;
    // The kept values come back newest first, from 999 downward, and then the queue reports empty.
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
    // Levels on ports 0 and 127 must not show up on port 1 or on each other.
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
