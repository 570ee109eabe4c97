/*
 * Exercises the processor from the outside: the parameter table (ids, names, ranges, defaults and
 * order), the device choice, fixed program and bus properties, and the audio path. PipelineTest
 * prepares one processor at 44.1 kHz with 512-sample blocks and pushes buffers through
 * processBlock. Its checks are that the audio comes back zeroed, host MIDI never comes back out,
 * and getLevel stays finite and tracks a tone. The level table volume_data is static and shared by
 * every processor, so each pipeline test drains it in SetUp before preparing. The last test
 * compares snappy_mode at 1 and at 0.99 on a step in loudness.
 */
#include "BufferChecks.h"
#include "ProcessorTestHelpers.h"
#include "SignalBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvo;

namespace
{
// One row per parameter: its id, its display name, the ends of its plain range and its plain
// default.
struct DefaultCase
{
    const char* id;
    const char* name;
    float min, max, def;
};

class ParameterDefaultsTest : public ::testing::TestWithParam<DefaultCase>
{};

TEST_P (ParameterDefaultsTest, RangeAndDefault)
{
    // Each row gets a fresh processor, so earlier rows cannot change the values read here.
    const auto c = GetParam();
    KelvoMidiAudioProcessor processor;
    auto* parameter = processor.getParameters().getParameter (c.id);
    ASSERT_NE (parameter, nullptr);
    EXPECT_EQ (parameter->getName (64), c.name);
    EXPECT_FLOAT_EQ (parameter->getNormalisableRange().start, c.min);
    EXPECT_FLOAT_EQ (parameter->getNormalisableRange().end, c.max);
    // Both the current raw value and the declared default, converted from 0..1 back to plain, must
    // equal the row's default, so a parameter whose stored default and starting value disagree
    // fails one of the two checks.
    EXPECT_FLOAT_EQ (plainValue (processor, c.id), c.def);
    EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), c.def);
}

// midiDevice has no row because its range depends on the devices present; the last argument names
// each instance after its id, e.g. Table/ParameterDefaultsTest.RangeAndDefault/octave.
INSTANTIATE_TEST_SUITE_P (Table, ParameterDefaultsTest,
                          ::testing::Values (DefaultCase { "enable_modulation", "Enable Modulation", 0, 1, 0 },
                                             DefaultCase { "snappy_mode", "Snappy Mode", 0, 1, 0 },
                                             DefaultCase { "pitchbend_range", "Pitchbend Range", 0, 1, 1 },
                                             DefaultCase { "master", "Master", 0, 1, 1 },
                                             DefaultCase { "octave", "Octave", -4, 4, 0 },
                                             DefaultCase { "input_level", "Pre-Gain", 0, 2, 1 },
                                             DefaultCase { "modulation_threshold", "Modulation Threshold", 0, 1, 0.6f },
                                             DefaultCase { "modulation_min", "Modulation Minimum", 0, 1, 0.53f },
                                             DefaultCase { "modulation_max", "Modulation Maximum", 0, 1, 1 },
                                             DefaultCase { "port_combobox", "Port", 0, 127, 0 },
                                             DefaultCase { "midiChannel", "MIDI Channel", 1, 16, 1 }),
                          [] (const auto& row) { return std::string (row.param.id); });

TEST (Processor, ParameterOrderAndTreeType)
{
    KelvoMidiAudioProcessor processor;
    const char* order[] = {
        "enable_modulation",    "snappy_mode",    "pitchbend_range", "master",        "octave",     "input_level",
        "modulation_threshold", "modulation_min", "modulation_max",  "port_combobox", "midiDevice", "midiChannel"
    };
    const auto& params = processor.getParameters();
    // The flat parameter list of the owning processor keeps declaration order, so the count of 12
    // and the order below pin the layout, with midiDevice eleventh, between port_combobox and
    // midiChannel.
    ASSERT_EQ (processor.getParameters().processor.getParameters().size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (
            dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters().processor.getParameters()[i])->paramID,
            order[i]);
    // This tree type is the root tag of the saved XML; StateTest's documents use the same name.
    EXPECT_EQ (params.state.getType().toString(), "KelvoMidiParameters");
}

TEST (Processor, DeviceChoiceSpansTheDevicesSeenAtConstruction)
{
    KelvoMidiAudioProcessor processor;
    auto* device = processor.getParameters().getParameter ("midiDevice");
    // The range is taken from the devices seen now, so it must match the count at construction:
    // with 3 devices it runs 1..4, and with none it collapses to 1..1.
    const auto devices = juce::MidiOutput::getAvailableDevices().size();
    EXPECT_FLOAT_EQ (device->getNormalisableRange().start, 1.0f);
    EXPECT_FLOAT_EQ (device->getNormalisableRange().end, (float) devices + 1.0f);
    // A plain value of 1 is the default; StateTest shows that restoring 1 leaves no external
    // device open.
    EXPECT_FLOAT_EQ (plainValue (processor, "midiDevice"), 1.0f);
    // Even a one-value range gives hosts a proper normalised value, never NaN.
    EXPECT_TRUE (std::isfinite (device->getValue()));
    EXPECT_TRUE (std::isfinite (device->getDefaultValue()));
}

TEST (Processor, OneProgramThatNothingChanges)
{
    KelvoMidiAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    // Out-of-range indexes -1, 1 and 7 are mixed with 0: selecting or renaming any of them changes
    // nothing, only program 0 has a name and the rest read as empty.
    for (const int index : { -1, 0, 1, 7 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "renamed");
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (index), index == 0 ? "Default" : "");
    }
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    // The plugin produces MIDI but takes none in, which fits the pipeline test where host note and
    // controller events never reappear.
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getName(), "Kelvo MIDI");
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    KelvoMidiAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    // Builds a layout with exactly one input bus and one output bus.
    auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    // Only equal mono or equal stereo pairs pass; mismatched widths, a disabled input, and equal
    // but wider sets such as LCR or quad are all refused.
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::disabled(), Set::mono())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::disabled(), Set::stereo())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::createLCR(), Set::createLCR())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::quadraphonic(), Set::quadraphonic())));
}

// ---------------------------------------------------------------------------
class PipelineTest : public ::testing::Test
{
protected:
    // Draining first keeps levels queued by earlier tests or processors out of this one; the rate
    // is set before prepareToPlay, in the order a host uses.
    void SetUp() override
    {
        drainLevelTable();
        processor.setRateAndBufferSizeDetails (44100.0, 512);
        processor.prepareToPlay (44100.0, 512);
    }

    // Each call uses a fresh empty MidiBuffer, so the result holds only what the processor wrote
    // for this block.
    juce::MidiBuffer run (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        return midi;
    }

    // channelMask bit 0 keeps the left channel and bit 1 the right; 3 keeps both, and 2 silences
    // the left so only the right carries the tone.
    void feedTone (int blocks, int channelMask = 3)
    {
        // One continuous tone covers all the blocks and each block takes its 512-sample slice at b
        // * 512, so phase runs on without jumps; 8 blocks give 4096 samples, about 93 ms.
        const auto tone = SignalBuilder (44100.0).tone (440.0, (512 * blocks) / 44100.0).samples;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            bufferchecks::fill (buffer, tone, b * 512);
            for (int channel = 0; channel < 2; ++channel)
                if ((channelMask & (1 << channel)) == 0)
                    buffer.clear (channel, 0, 512);
            run (buffer);
        }
    }

    KelvoMidiAudioProcessor processor;
};

// The input MIDI carries a note-on for note 64 and CC 7; neither may survive, and whatever the
// processor emits must sit at sample 0.
TEST_F (PipelineTest, MasterOutputIsSilentAndHostMidiIsDropped)
{
    juce::AudioBuffer<float> buffer (2, 512);
    bufferchecks::fill (buffer, SignalBuilder (44100.0).tone (440.0, 512 / 44100.0).samples, 0);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 90), 10);
    processor.processBlock (buffer, midi);

    EXPECT_TRUE (bufferchecks::allZero (buffer));
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        EXPECT_FALSE (message.isNoteOn() && message.getNoteNumber() == 64);
        EXPECT_FALSE (message.isController() && message.getControllerNumber() == 7);
        EXPECT_EQ (metadata.samplePosition, 0);
    }
}

TEST_F (PipelineTest, AnyNonZeroMasterValueAnalyses)
{
    // Even at 0.01 the level must exceed 0.1, so a small master value does not scale the measured
    // level down by that factor.
    setPlain (processor, "master", 0.01f);
    feedTone (8);
    EXPECT_GT (processor.getLevel(), 0.1f);
}

TEST_F (PipelineTest, RightChannelAloneIsAnalysed)
{
    // Mask 2 clears the left channel; the level must still rise from the right one alone.
    feedTone (8, 2);
    EXPECT_GT (processor.getLevel(), 0.1f);
}

TEST_F (PipelineTest, EmptyBlockClearsMidiAndRunsNoChunk)
{
    // A block of zero samples: host MIDI must still be cleared, and port 0's queue must stay
    // empty, which relies on the drain in SetUp.
    juce::AudioBuffer<float> buffer (2, 0);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (KelvoMidiAudioProcessor::volume_data[0].size(), 0u);
}

// Each bad value fills both channels for 4 blocks. The output must stay zeroed, the level finite,
// and every MIDI data byte after the status byte below 0x80. A clean tone afterwards must bring
// the level back into 0.1..2.0, so no bad value may stick in the analysis.
TEST_F (PipelineTest, BadSamplesLeaveTheAnalysisWorking)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(),  std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),  std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(), -1.0e30f };
    for (const float value : bad)
    {
        for (int b = 0; b < 4; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), value, 512);
            const auto midi = run (buffer);
            EXPECT_TRUE (bufferchecks::allZero (buffer)) << value;
            EXPECT_TRUE (std::isfinite (processor.getLevel())) << value;
            for (const auto metadata : midi)
                for (int i = 1; i < metadata.numBytes; ++i)
                    EXPECT_LT (metadata.data[i], 0x80) << "MIDI data byte out of range for input " << value;
        }
    }

    feedTone (8);
    EXPECT_GT (processor.getLevel(), 0.1f);
    EXPECT_LT (processor.getLevel(), 2.0f);
}

TEST_F (PipelineTest, BlocksLargerThanPreparedAndOddSizes)
{
    // Preparing for 64 samples and then sending blocks up to 65536, including sizes 1 and 3,
    // checks that nothing assumes blocks are no larger than prepared or of a convenient size.
    processor.prepareToPlay (44100.0, 64);
    for (const int size : { 16384, 1, 3, 127, 129, 4099, 65536 })
    {
        juce::AudioBuffer<float> buffer (2, size);
        bufferchecks::fill (buffer, SignalBuilder (44100.0).tone (440.0, size / 44100.0).samples, 0);
        run (buffer);
        EXPECT_TRUE (bufferchecks::allZero (buffer)) << size;
    }
    EXPECT_GT (processor.getLevel(), 0.1f);
}

// A new rate mid-stream: the note carries on (no new note-on) and the pitch
// is still read right at the new rate (the wheel stays near centre).
TEST_F (PipelineTest, SecondPrepareChangesRateButKeepsAnalysisState)
{
    feedTone (8);
    // 0.3 s at 96 kHz is 28800 samples, so processSignal sends 28 whole blocks of 1024 and skips
    // the last 128. If no pitch wheel message appears, wheel stays -1 and the check against 8192,
    // the wheel's centre, fails.
    processor.prepareToPlay (96000.0, 256);

    const auto blocks = processSignal (processor, SignalBuilder (96000.0).tone (440.0, 0.3).samples, 1024);
    int wheel = -1;
    for (const auto& block : blocks)
        for (const auto& m : block)
        {
            EXPECT_FALSE (m.isNoteOn()) << m.getDescription();
            if (m.isPitchWheel())
                wheel = m.getPitchWheelValue();
        }
    EXPECT_NEAR (wheel, 8192, 40);
}

TEST_F (PipelineTest, MonoBlocksAreAnalysed)
{
    const auto tone = SignalBuilder (44100.0).tone (440.0, 4096 / 44100.0).samples;
    for (int b = 0; b < 8; ++b)
    {
        // A one-channel buffer, so processing must not touch a second channel.
        juce::AudioBuffer<float> buffer (1, 512);
        bufferchecks::fill (buffer, tone, b * 512);
        run (buffer);
        EXPECT_TRUE (bufferchecks::allZero (buffer));
    }
    EXPECT_GT (processor.getLevel(), 0.1f);
}
}

namespace
{
// "Snappy Mode" is a switch: only a full 1 gives the short window's level.
TEST (Processor, OnlyAFullSnappySettingIsSnappy)
{
    // Half a second at amplitude 0.8, then 0.3 s at 0.2, both at 220 Hz, so the level steps down
    // at sample 22050.
    const auto signal = SignalBuilder (44100.0).tone (220.0, 0.5, 0.8f).tone (220.0, 0.3, 0.2f).samples;
    // Each call builds its own processor, so one snappy setting cannot affect the other run.
    auto blocksUntilLevelFollows = [&signal] (float snappy)
    {
        KelvoMidiAudioProcessor processor;
        setPlain (processor, "snappy_mode", snappy);
        processor.prepareToPlay (44100.0, 512);
        const auto blocks = processSignal (processor, signal);
        // 22050 / 512 truncates to 43, the block holding samples 22016..22527, where the step
        // falls; blocks are counted from there until CC 3 drops below 40, and 1000 means it never
        // did.
        const size_t drop = (size_t) (0.5 * 44100.0) / 512;
        for (size_t i = drop; i < blocks.size(); ++i)
            for (const auto& m : blocks[i])
                if (m.isController() && m.getControllerNumber() == 3 && m.getControllerValue() < 40)
                    return (int) (i - drop);
        return 1000;
    };
    // At 1 the level follows within 2 blocks, while 0.99 must take at least 3, so a value just
    // short of 1 acts as off.
    EXPECT_LE (blocksUntilLevelFollows (1.0f), 2);
    EXPECT_GE (blocksUntilLevelFollows (0.99f), 3);
}
}
