// The host's buffer size does not change what the plug-in sends: the same
// messages in the same order at every block size, each in the block in which
// its analysis chunk completes. And a follower fades out in five seconds at
// any block size, never boosting its input. All through the built module.
#include "HostTestHelpers.h"
#include "SignalBuilder.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
struct TimedMessage
{
    juce::int64 time;   // start of the host block that carried it
    juce::MidiMessage message;
};

// Feeds a mono signal in blocks whose sizes cycle through the pattern; the
// last block is padded with silence.
std::vector<TimedMessage> renderInBlocks (const std::vector<float>& signal, double rate,
                                          const std::vector<int>& pattern)
{
    const int largest = *std::max_element (pattern.begin(), pattern.end());
    auto plugin = loadBuiltPlugin (rate, std::max (1, largest), 1);
    if (plugin == nullptr)
        return {};

    std::vector<TimedMessage> messages;
    juce::AudioBuffer<float> buffer (1, std::max (1, largest));
    juce::MidiBuffer midi;
    size_t at = 0;
    for (size_t b = 0; at < signal.size(); ++b)
    {
        const int size = pattern[b % pattern.size()];
        buffer.setSize (1, size, false, false, true);
        buffer.clear();
        const auto available = std::min ((size_t) size, signal.size() - at);
        if (available > 0)
            buffer.copyFrom (0, 0, signal.data() + at, (int) available);
        plugin->processBlock (buffer, midi);
        for (const auto metadata : midi)
            messages.push_back ({ (juce::int64) at, metadata.getMessage() });
        at += (size_t) size;
    }
    return messages;
}

std::vector<float> exampleRecording()
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (
        juce::File (KELVO_RESOURCES_DIR).getChildFile ("example.wav").createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

struct Recording
{
    std::string name;
    double rate;
    std::vector<float> samples;
    int firstNote;   // the note a correct onset carries, or -1 when not checked
};

// Every recording ends in silence, so the padding of a last block adds nothing.
// Made once: the test names and every case read the same list.
const std::vector<Recording>& recordings()
{
    static const std::vector<Recording> made = []
    {
        std::vector<Recording> result;
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            const auto tag = std::to_string ((int) rate);
            result.push_back (
                { "sine " + tag, rate, SignalBuilder (rate).tone (220.0, 1.2).silence (0.3).samples, 57 });
            result.push_back ({ "phrase with rests " + tag, rate,
                                SignalBuilder (rate)
                                    .tone (330.0, 0.4)
                                    .silence (0.15)
                                    .glide (262.0, 392.0, 0.5)
                                    .silence (0.1)
                                    .tone (196.0, 0.4, 0.3f)
                                    .silence (0.3)
                                    .samples,
                                64 });
        }
        auto example = exampleRecording();
        example.insert (example.end(), 44100 / 3, 0.0f);
        result.push_back ({ "example phrase", 44100.0, example, -1 });
        return result;
    }();
    return made;
}

int firstNoteOn (const std::vector<TimedMessage>& messages)
{
    for (const auto& m : messages)
        if (m.message.isNoteOn())
            return m.message.getNoteNumber();
    return -1;
}

// Same list as the reference, each message at most a chunk's span plus a
// block away from where the reference has it.
void expectSameMessages (const std::vector<TimedMessage>& reference, const std::vector<TimedMessage>& got,
                         juce::int64 allowedShift, const std::string& what)
{
    ASSERT_EQ (got.size(), reference.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
    {
        const auto& want = reference[i].message;
        const auto& have = got[i].message;
        ASSERT_EQ (juce::MemoryBlock (have.getRawData(), (size_t) have.getRawDataSize()),
                   juce::MemoryBlock (want.getRawData(), (size_t) want.getRawDataSize()))
            << what << ", message " << i << ": " << have.getDescription() << " instead of " << want.getDescription();
        ASSERT_LT (std::abs (got[i].time - reference[i].time), allowedShift) << what << ", message " << i;
    }
}

class BlockSizeTest : public ::testing::TestWithParam<int>
{};

TEST_P (BlockSizeTest, SameMessagesAtEveryBlockSize)
{
    const auto& recording = recordings()[(size_t) GetParam()];
    const int reference = recording.rate > 48000.0 ? 1024 : 512;   // one whole chunk per block
    const juce::int64 chunkSpan = reference;
    const auto expected = renderInBlocks (recording.samples, recording.rate, { reference });
    ASSERT_FALSE (expected.empty());
    if (recording.firstNote >= 0)
    {
        EXPECT_EQ (firstNoteOn (expected), recording.firstNote);
    }

    for (const int block : { 1, 3, 32, 64, 100, 128, 300, 512, 1000, 1024, 4096 })
    {
        const auto what = "block " + std::to_string (block);
        const auto got = renderInBlocks (recording.samples, recording.rate, { block });
        expectSameMessages (expected, got, chunkSpan + block, what);
        if (recording.firstNote >= 0)
        {
            EXPECT_EQ (firstNoteOn (got), recording.firstNote) << what;
        }
    }

    const std::vector<int> irregular { 512, 300, 3, 1, 1024, 0, 64 };
    expectSameMessages (expected, renderInBlocks (recording.samples, recording.rate, irregular), chunkSpan + 1024,
                        "irregular blocks");
}

INSTANTIATE_TEST_SUITE_P (Recordings, BlockSizeTest, ::testing::Range (0, (int) recordings().size()),
                          [] (const auto& row)
                          {
                              auto name = recordings()[(size_t) row.param].name;
                              std::replace (name.begin(), name.end(), ' ', '_');
                              return name;
                          });

// A master (stereo, Pre-Gain 2, so its level is well above 1) sings for a
// second and stops; its follower passes a steady 0.5 through.
TEST (HostFollower, FadesOutInFiveSecondsAtAnyBlockSizeAndNeverBoosts)
{
    constexpr double rate = 44100.0;
    constexpr float input = 0.5f;
    const auto sung = SignalBuilder (rate).tone (220.0, 1.0, 0.9f).silence (6.5).samples;
    const juce::int64 toneEnd = (juce::int64) rate;

    for (const int block : { 64, 512, 4096 })
    {
        auto master = loadBuiltPlugin (rate, block, 2);
        auto follower = loadBuiltPlugin (rate, block, 2);
        ASSERT_TRUE (master != nullptr && follower != nullptr);
        setHostedPlain (*master, "port_combobox", 77.0f, 0, 127);
        setHostedPlain (*master, "input_level", 2.0f, 0, 2);
        setHostedPlain (*follower, "port_combobox", 77.0f, 0, 127);
        setHostedPlain (*follower, "master", 0.0f, 0, 1);

        float peakWhileSinging = 0.0f, peakMidFade = 0.0f, peakAfterFade = 0.0f, loudest = 0.0f;
        juce::MidiBuffer midi;
        for (juce::int64 at = 0; at + block <= (juce::int64) sung.size(); at += block)
        {
            juce::AudioBuffer<float> voice (2, block), passing (2, block);
            for (int channel = 0; channel < 2; ++channel)
            {
                voice.copyFrom (channel, 0, sung.data() + at, block);
                juce::FloatVectorOperations::fill (passing.getWritePointer (channel), input, block);
            }
            master->processBlock (voice, midi);
            follower->processBlock (passing, midi);

            const float peak = std::max (passing.getMagnitude (0, 0, block), passing.getMagnitude (1, 0, block));
            loudest = std::max (loudest, peak);
            if (at > toneEnd / 2 && at + block < toneEnd)
                peakWhileSinging = std::max (peakWhileSinging, peak);
            if (at >= toneEnd + (juce::int64) (2.5 * rate) && at < toneEnd + (juce::int64) (2.6 * rate))
                peakMidFade = std::max (peakMidFade, peak);
            // The last level of 0.2 or more comes at most a window (512
            // analysis samples, 2048 host samples) after the tone ends.
            if (at >= toneEnd + 2048 + (juce::int64) (5.0 * rate) + block)
                peakAfterFade = std::max (peakAfterFade, peak);
        }

        EXPECT_LE (loudest, input) << "block " << block << ": a follower never boosts";
        EXPECT_GT (peakWhileSinging, 0.99f * input) << "block " << block;
        EXPECT_NEAR (peakMidFade, 0.5f * input, 0.05f * input) << "block " << block << ": a linear fade is half way";
        EXPECT_EQ (peakAfterFade, 0.0f) << "block " << block;
    }
}
}
