// Audio and MIDI through the real module, as a host drives it.
#include "BufferChecks.h"
#include "HostTestHelpers.h"
#include "SignalBuilder.h"

namespace
{
// Runs one block through the plug-in with an empty MIDI buffer and returns whatever MIDI the
// plug-in wrote into it; the audio is processed in place, so callers inspect `buffer` afterwards.
juce::MidiBuffer process (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    return midi;
}

TEST (HostProcessing, MasterOutputIsSilentInBothLayouts)
{
    // Mono and stereo are each checked on a fresh instance loaded at 48 kHz with 480-sample
    // blocks.
    for (const int channels : { 1, 2 })
    {
        auto plugin = loadBuiltPlugin (48000.0, 480, channels);
        ASSERT_NE (plugin, nullptr);
        // 20 blocks of 480 samples at 48 kHz make 0.2 s, so each block below gets its own slice of
        // one continuous sine.
        const auto tone = SignalBuilder (48000.0).tone (330.0, (480 * 20) / 48000.0).samples;
        for (int b = 0; b < 20; ++b)
        {
            juce::AudioBuffer<float> buffer (channels, 480);
            // Block b takes the tone from sample b * 480 on: block 3 takes samples 1440 to 1919.
            bufferchecks::fill (buffer, tone, b * 480);
            const auto midi = process (*plugin, buffer);
            // An instance left at its default settings must output nothing but zeros, whatever it
            // is fed.
            EXPECT_TRUE (bufferchecks::allZero (buffer)) << channels << " channels, block " << b;
        }
    }
}

TEST (HostProcessing, FollowerAppliesTheLevelItsMasterPublishes)
{
    // The master and the follower share port 42; the third instance listens on 43, where nothing
    // publishes.
    constexpr float port = 42.0f;
    auto master = loadBuiltPlugin();
    auto follower = loadBuiltPlugin();
    auto elsewhere = loadBuiltPlugin();
    ASSERT_TRUE (master != nullptr && follower != nullptr && elsewhere != nullptr);

    setHostedPlain (*master, "port_combobox", port, 0, 127);
    setHostedPlain (*follower, "port_combobox", port, 0, 127);
    // A plain 0 on the 0..1 "master" parameter makes this instance a follower.
    setHostedPlain (*follower, "master", 0.0f, 0, 1);
    setHostedPlain (*elsewhere, "port_combobox", port + 1, 0, 127);
    setHostedPlain (*elsewhere, "master", 0.0f, 0, 1);

    const auto tone = SignalBuilder (44100.0).tone (220.0, (512 * 40) / 44100.0, 0.8f).samples;
    float followerPeak = 0.0f, elsewherePeak = 0.0f;

    for (int b = 0; b < 40; ++b)
    {
        juce::AudioBuffer<float> sung (2, 512);
        bufferchecks::fill (sung, tone, b * 512);
        // In every block the master runs before the other two, so any level it publishes for that
        // block is there when they run.
        process (*master, sung);

        juce::AudioBuffer<float> input (2, 512), other (2, 512);
        for (auto* buffer : { &input, &other })
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (buffer->getWritePointer (channel), 0.5f, 512);

        // A follower must send no MIDI of its own.
        EXPECT_TRUE (process (*follower, input).isEmpty());
        process (*elsewhere, other);
        // Only blocks 20 to 39 are measured, giving the level the first 20 blocks (about 0.23 s)
        // to settle.
        if (b >= 20)
        {
            followerPeak = std::max (followerPeak, input.getMagnitude (0, 512));
            elsewherePeak = std::max (elsewherePeak, other.getMagnitude (0, 512));
        }
    }

    // The master sums its two channels, so its level for a 0.8 sine on both
    // is about 1.6; a follower never boosts, so its 0.5 input passes at 0.5.
    EXPECT_GT (followerPeak, 0.49f);
    EXPECT_LE (followerPeak, 0.5f);
    EXPECT_EQ (elsewherePeak, 0.0f) << "a port without a master stays silent";
}
}
