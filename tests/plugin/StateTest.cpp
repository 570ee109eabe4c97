// Saving and restoring: the block format, damaged and foreign blocks, and
// projects saved by earlier builds (tests/fixtures).
#include "FakeMidiDevices.h"
#include "ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace kelvo;

namespace
{
// Builds a state block: 4 magic bytes, a 32-bit length, the text and a trailing zero. "abc" gives
// 11 bytes with length 3, which is why saved blocks below are checked for a length of size minus
// 9. statedLength lets the length field lie, and -1 means use the real text size.
juce::MemoryBlock blockWith (const std::string& text, long long statedLength = -1, const char* magic = "VC2!")
{
    juce::MemoryOutputStream out;
    out.write (magic, 4);
    // 0x80000000 does not fit an int, so the cast gives a negative length; that is how the
    // NegativeLength case gets its field.
    out.writeInt ((int) (statedLength < 0 ? (long long) text.size() : statedLength));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::string document (const std::string& root, const std::string& children)
{
    // Wraps the children in one root element after an XML declaration.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + children + "</" + root + ">";
}

std::string param (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

juce::MemoryBlock readFixture (const char* name)
{
    juce::MemoryBlock block;
    // KELVO_TEST_FIXTURES is a directory; a missing file is reported as a failure and an empty
    // block is returned.
    EXPECT_TRUE (juce::File (KELVO_TEST_FIXTURES).getChildFile (name).loadFileAsData (block)) << name;
    return block;
}

// A processor with settings away from the defaults, so "changes nothing"
// can be told apart from "reset".
struct Restored
{
    // Values away from the defaults (octave 0, port 0, channel 1, pre-gain 1), so a refused block
    // shows up as 2, 5, 4 and 1.5 unchanged.
    Restored()
    {
        setPlain (processor, "octave", 2.0f);
        setPlain (processor, "port_combobox", 5.0f);
        setPlain (processor, "midiChannel", 4.0f);
        setPlain (processor, "input_level", 1.5f);
    }

    void restore (const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
    float operator[] (const char* id) { return plainValue (processor, id); }

    KelvoMidiAudioProcessor processor;
};

// The expected octave, port and channel after restoring; the block is built by a function so each
// run gets its own copy.
struct StateCase
{
    const char* name;
    std::function<juce::MemoryBlock()> block;
    float octave, port, channel;
};

class StateRestoreTest : public ::testing::TestWithParam<StateCase>
{};

TEST_P (StateRestoreTest, RestoresOrIgnores)
{
    const auto& c = GetParam();
    Restored r;
    const auto started = std::chrono::steady_clock::now();
    r.restore (c.block());
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (30)) << "restore must not hang";
    EXPECT_EQ (r["octave"], c.octave);
    EXPECT_EQ (r["port_combobox"], c.port);
    EXPECT_EQ (r["midiChannel"], c.channel);
    // Even an accepted block must leave input_level at 1.5, so parameters a block does not name
    // keep their values and are not reset to defaults.
    EXPECT_FLOAT_EQ (r["input_level"], 1.5f) << "no block here names input_level";
}

// Must equal the processor's state tree type, or the block is treated as foreign.
const std::string kelvo = "KelvoMidiParameters";
const std::string someParams = param ("octave", "-3") + param ("port_combobox", "9") + param ("midiChannel", "12");

// The expectations show the rules. Empty, header-only, wrong-magic, zero-length and
// negative-length blocks change nothing. A stated length past the data still restores, and so does
// a root name in other letter case. A foreign root, non-XML, truncated XML, NaN values or invalid
// UTF-8 reject the whole block. A PARAM without a value sets octave to its default of 0.
INSTANTIATE_TEST_SUITE_P (
    Blocks, StateRestoreTest,
    ::testing::Values (
        StateCase { "Valid", [] { return blockWith (document (kelvo, someParams)); }, -3, 9, 12 },
        StateCase { "Empty", [] { return juce::MemoryBlock(); }, 2, 5, 4 },
        StateCase { "HeaderOnly", [] { return juce::MemoryBlock ("VC2!\x05\0\0\0", 8); }, 2, 5, 4 },
        StateCase { "WrongMagic", [] { return blockWith (document (kelvo, someParams), -1, "VC3!"); }, 2, 5, 4 },
        StateCase { "ZeroLength", [] { return blockWith (document (kelvo, someParams), 0); }, 2, 5, 4 },
        StateCase { "NegativeLength", [] { return blockWith (document (kelvo, someParams), 0x80000000LL); }, 2, 5, 4 },
        StateCase { "LengthBeyondTheData", [] { return blockWith (document (kelvo, someParams), 100000); }, -3, 9, 12 },
        StateCase { "ForeignRoot", [] { return blockWith (document ("OtherPluginState", someParams)); }, 2, 5, 4 },
        StateCase { "RootInOtherCase", [] { return blockWith (document ("kelvomidiPARAMETERS", someParams)); }, -3, 9,
                    12 },
        StateCase { "NotXml", [] { return blockWith ("this is not XML at all"); }, 2, 5, 4 },
        StateCase { "TruncatedXml", [] { return blockWith (document (kelvo, someParams).substr (0, 90)); }, 2, 5, 4 },
        StateCase { "ParamWithoutValue", [] { return blockWith (document (kelvo, "<PARAM id=\"octave\"/>")); }, 0, 5,
                    4 },
        StateCase { "OutOfRangeAndFractional",
                    []
                    {
                        // Out-of-range and fractional values are clamped and rounded: port 300
                        // becomes 127, channel 2.6 becomes 3 and octave -9 becomes -4.
                        return blockWith (document (kelvo, param ("port_combobox", "300") + param ("midiChannel", "2.6")
                                                               + param ("octave", "-9")));
                    },
                    -4, 127, 3 },
        StateCase { "NotANumber",
                    []
                    { return blockWith (document (kelvo, param ("octave", "nan") + param ("port_combobox", "-nan"))); },
                    2, 5, 4 },
        StateCase { "InvalidUtf8InAttribute",
                    [] { return blockWith (document (kelvo, "<PARAM id=\"octave\" value=\"\xBB\xA6\xCD\"/>")); }, 2, 5,
                    4 },
        StateCase { "InvalidUtf8Trailing", [] { return blockWith (document (kelvo, someParams) + "\xE2\x82"); }, 2, 5,
                    4 }),
    [] (const auto& row) { return std::string (row.param.name); });

TEST (State, SavedBlockFormatAndRoundTrip)
{
    Restored original;
    setPlain (original.processor, "modulation_threshold", 0.37f);
    juce::MemoryBlock saved;
    original.processor.getStateInformation (saved);

    // At least 9 bytes of framing plus some text; the length field must equal size minus 9 (4
    // magic, 4 length, 1 trailing zero), and the last byte must be zero.
    ASSERT_GT (saved.getSize(), 9u);
    EXPECT_EQ (std::memcmp (saved.getData(), "VC2!", 4), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (saved.getData(), 4)),
               (juce::uint32) saved.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (saved.getData())[saved.getSize() - 1], 0);

    // A fresh processor restored from the saved block must match the original on every entry in
    // parameterTable, including the changed threshold.
    KelvoMidiAudioProcessor copy;
    copy.setStateInformation (saved.getData(), (int) saved.getSize());
    for (const auto& entry : parameterTable)
        EXPECT_EQ (plainValue (copy, entry.id), plainValue (original.processor, entry.id)) << entry.id;
}

TEST (State, UnknownEntriesAreKeptAndSavedAgain)
{
    Restored r;
    r.restore (blockWith (
        document (kelvo, param ("octave", "1") + param ("from_a_later_version", "7") + "<Extra note=\"kept\"/>")));
    juce::MemoryBlock saved;
    r.processor.getStateInformation (saved);
    // Skips the 8 header bytes and the trailing zero to get the saved XML text alone.
    const auto text =
        juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9);
    EXPECT_TRUE (text.contains ("from_a_later_version")) << text;
    EXPECT_TRUE (text.contains ("<Extra note=\"kept\"/>")) << text;
    EXPECT_EQ (r["octave"], 1.0f);
}

// Projects saved by version 2.1 must keep opening as they were saved.
TEST (State, FixturesFromEarlierBuildsRestore)
{
    KelvoMidiAudioProcessor processor;
    auto custom = readFixture ("state-2.1-custom.bin");
    processor.setStateInformation (custom.getData(), (int) custom.getSize());
    EXPECT_EQ (plainValue (processor, "enable_modulation"), 1.0f);
    EXPECT_EQ (plainValue (processor, "snappy_mode"), 1.0f);
    EXPECT_EQ (plainValue (processor, "pitchbend_range"), 0.0f);
    EXPECT_EQ (plainValue (processor, "octave"), -2.0f);
    EXPECT_NEAR (plainValue (processor, "input_level"), 1.37f, 1e-6f);
    EXPECT_NEAR (plainValue (processor, "modulation_threshold"), 0.42f, 1e-6f);
    EXPECT_NEAR (plainValue (processor, "modulation_min"), 0.1f, 1e-6f);
    EXPECT_NEAR (plainValue (processor, "modulation_max"), 0.9f, 1e-6f);
    EXPECT_EQ (plainValue (processor, "port_combobox"), 17.0f);
    EXPECT_EQ (plainValue (processor, "midiChannel"), 9.0f);

    // The same processor is reused, so this fixture must override the values the previous one set.
    auto follower = readFixture ("state-2.1-follower.bin");
    processor.setStateInformation (follower.getData(), (int) follower.getSize());
    EXPECT_EQ (plainValue (processor, "master"), 0.0f);
    EXPECT_EQ (plainValue (processor, "port_combobox"), 127.0f);
    EXPECT_EQ (plainValue (processor, "input_level"), 0.0f);

    // Restoring this fixture must bring every parameter back to its table default, after two
    // fixtures that changed them.
    auto defaults = readFixture ("state-2.1-defaults.bin");
    processor.setStateInformation (defaults.getData(), (int) defaults.getSize());
    for (const auto& entry : parameterTable)
        EXPECT_FLOAT_EQ (plainValue (processor, entry.id), entry.def) << entry.id;
}

// Every restore re-applies the device selection, accepted block or not.
TEST (State, EveryRestoreReappliesTheDevice)
{
    // One fake device, so midiDevice 2 selects it and 1 selects none.
    auto devices = std::make_shared<FakeMidiDevices>();
    devices->setDevices ({ { "Synth", "s" } });
    KelvoMidiAudioProcessor processor (devices);
    setPlain (processor, "midiDevice", 2.0f);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    // Restoring the saved selection opens the device once.
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (devices->openCount(), 1);
    // Four bytes of junk are refused as state, yet the device is still closed and opened again.
    processor.setStateInformation ("junk", 4);
    EXPECT_EQ (devices->openCount(), 2) << "closed and opened again";
    EXPECT_TRUE (devices->opened()[0]->closed);

    // A block naming midiDevice 1 must leave no external device open.
    const auto none = blockWith (document (kelvo, param ("midiDevice", "1")));
    processor.setStateInformation (none.getData(), (int) none.getSize());
    EXPECT_FALSE (processor.isExternalDeviceOpen());
}

// The fuzzer's corpus, replayed: nothing in it may crash, hang or leave a
// parameter out of range.
TEST (State, FuzzCorpusReplays)
{
    // KELVO_FUZZ_CORPUS is a directory read without recursion; more than 5 files are required, so
    // a missing or empty corpus fails instead of passing with nothing run.
    const auto corpus = juce::File (KELVO_FUZZ_CORPUS).findChildFiles (juce::File::findFiles, false);
    ASSERT_GT (corpus.size(), 5);
    // One processor takes every file in turn, so each restore starts from whatever the previous
    // file left.
    KelvoMidiAudioProcessor processor;
    for (const auto& file : corpus)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        processor.setStateInformation (block.getData(), (int) block.getSize());
        juce::MemoryBlock saved;
        // Saving after each restore exercises the save path on whatever state the file produced.
        processor.getStateInformation (saved);
        for (auto* parameter : processor.getParameters().processor.getParameters())
        {
            const float value = parameter->getValue();
            // Every normalised value must lie in 0..1; the first one out of range stops the test,
            // naming the file and the parameter.
            ASSERT_TRUE (value >= 0.0f && value <= 1.0f) << file.getFileName() << ": " << parameter->getName (64);
        }
    }
}
}
