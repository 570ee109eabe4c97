// Saved state through the real module: the host's own round trip, the
// framework's private trailer damaged in every way that used to read past
// the block, and private data damaged in ways that used to hang the restore.
#include "BlockStream.h"
#include "HostTestHelpers.h"
#include "StateLayers.h"
#include "Watchdog.h"

#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <cstring>

using namespace kelvo;

namespace
{
using namespace Steinberg;
using kelvo::testing::BlockStream;

// Reads the 32-bit little-endian length stored at byte 4 of a component state and returns that
// many bytes from byte 8 on as UTF-8. With a length of 300, bytes 8 to 307 are returned. Bytes 0
// to 3 hold the "VC2!" tag checked below.
juce::String xmlOf (const juce::MemoryBlock& state)
{
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (state.getData(), 4));
    return juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, length);
}

// Four settings made on one instance must come back on a second; "master" is left at its default
// and only compared between the two. midiChannel 9 on 1..16, for example, must reopen at the
// normalised value 8 / 15.
TEST (HostState, ProjectRoundTrip)
{
    expectStateRoundTrip (kelvo::testing::builtBundle(),
                          { { "octave", -2, -4, 4 },
                            { "port_combobox", 17, 0, 127 },
                            { "midiChannel", 9, 1, 16 },
                            { "input_level", 1.37f, 0, 2 } },
                          { "master" });
}

TEST (HostState, ComponentStateCarriesTheFrameworkTrailer)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    BlockStream saved;
    // getState is called on the VST3 component directly, so the bytes checked are exactly what a
    // VST3 host would store.
    ASSERT_EQ (componentOf (*plugin)->getState (&saved), kResultOk);
    EXPECT_EQ (std::memcmp (saved.data.getData(), "VC2!", 4), 0);
    const size_t identifier = std::strlen ("JUCEPrivateData");
    // The state must be longer than the identifier, or the offset in the next comparison would
    // wrap below zero.
    ASSERT_GT (saved.data.getSize(), identifier);
    // The state must end with the identifier itself, the last 15 bytes of the block.
    EXPECT_EQ (std::memcmp (juce::addBytesToPointer (saved.data.getData(), saved.data.getSize() - identifier),
                            "JUCEPrivateData", identifier),
               0);
    EXPECT_TRUE (xmlOf (saved.data).contains ("<KelvoMidiParameters>"));
}

// A component state the plug-in saved with a setting of its own made
// (octave 3), to be damaged and restored.
juce::MemoryBlock savedWithOctaveThree()
{
    auto plugin = loadBuiltPlugin();
    EXPECT_NE (plugin, nullptr);
    if (plugin == nullptr)
        return {};
    // Octave 3 on -4..4 is stored as the normalised value (3 + 4) / 8 = 0.875.
    setHostedPlain (*plugin, "octave", 3, -4, 4);
    // Without this block the octave change might not yet have reached the plug-in, and getState
    // would save the old value.
    processSilence (*plugin);
    BlockStream saved;
    EXPECT_EQ (componentOf (*plugin)->getState (&saved), kResultOk);
    return saved.data;
}

// Restores a component state into a fresh instance (a restore that never
// returns fails the test) and returns what the instance saves afterwards,
// having checked that the octave setting came back.
juce::MemoryBlock restoredAndSavedAgain (const juce::MemoryBlock& state, const char* what)
{
    // Each restore goes into a newly loaded instance, so nothing from an earlier case can carry
    // over.
    auto fresh = loadBuiltPlugin();
    EXPECT_NE (fresh, nullptr);
    if (fresh == nullptr)
        return {};
    BlockStream input (state);
    // A setState that never returns is reported under `what` rather than stalling the whole test
    // run.
    kelvo::testing::finishesOrFail (what, [&] { componentOf (*fresh)->setState (&input); });
    BlockStream after;
    EXPECT_EQ (componentOf (*fresh)->getState (&after), kResultOk);
    // The octave must come back as 3.0 in the saved XML whatever damage the trailer or private
    // data carried; the whole XML is printed when it does not.
    EXPECT_TRUE (xmlOf (after.data).contains ("<PARAM id=\"octave\" value=\"3.0\"/>"))
        << what << ": " << xmlOf (after.data);
    return after.data;
}

struct TrailerCase
{
    const char* name;
    // Maps the length the plug-in really wrote and the size of the whole state to the forged
    // length written in its place.
    juce::uint64 (*length) (juce::uint64 honest, juce::uint64 blockSize);
};

class DamagedTrailer : public ::testing::TestWithParam<TrailerCase>
{};

// The 64-bit length in front of "JUCEPrivateData" is rewritten; restoring
// must neither crash nor lose the plug-in's own settings.
TEST_P (DamagedTrailer, IsIgnoredAndTheSettingsStillRestore)
{
    auto damaged = savedWithOctaveThree();
    ASSERT_GT (damaged.getSize(), 0u);
    const size_t identifier = std::strlen ("JUCEPrivateData");
    // The 64-bit length sits just before the 15-byte identifier: for a 1000-byte state it is at
    // byte 1000 - 15 - 8 = 977.
    const size_t lengthAt = damaged.getSize() - identifier - sizeof (juce::uint64);
    juce::uint64 honest = 0;
    // memcpy is used both ways, so the length is read and rewritten in the machine's own byte
    // order and from an unaligned offset.
    std::memcpy (&honest, juce::addBytesToPointer (damaged.getData(), lengthAt), sizeof (honest));
    const auto forged = GetParam().length (honest, damaged.getSize());
    std::memcpy (juce::addBytesToPointer (damaged.getData(), lengthAt), &forged, sizeof (forged));
    restoredAndSavedAgain (damaged, GetParam().name);
}

// Honest keeps the length; Huge is all ones; BlockSize claims the whole state; JustTooLong claims
// 30 bytes fewer than the whole state, still more than the trailer holds; TopBitSet sets bit 63,
// which reads as negative if taken as signed; Zero claims nothing. Each row's name becomes its
// test name.
INSTANTIATE_TEST_SUITE_P (
    Lengths, DamagedTrailer,
    ::testing::Values (TrailerCase { "Honest", [] (juce::uint64 h, juce::uint64) { return h; } },
                       TrailerCase { "Huge", [] (juce::uint64, juce::uint64) { return ~(juce::uint64) 0; } },
                       TrailerCase { "BlockSize", [] (juce::uint64, juce::uint64 size) { return size; } },
                       TrailerCase { "JustTooLong", [] (juce::uint64, juce::uint64 size) { return size - 30; } },
                       TrailerCase { "TopBitSet",
                                     [] (juce::uint64 h, juce::uint64) { return h | (juce::uint64 { 1 } << 63); } },
                       TrailerCase { "Zero", [] (juce::uint64, juce::uint64) { return juce::uint64 { 0 }; } }),
    [] (const auto& row) { return std::string (row.param.name); });

// A project as JUCE's VST3 hosting saves it, with five bytes of the
// wrapper's private data randomised: restoring it once never returned.
TEST (HostState, AProjectWithDamagedPrivateDataOpens)
{
    juce::MemoryBlock project;
    ASSERT_TRUE (
        juce::File (KELVO_TEST_FIXTURES).getChildFile ("host-state-hangs-restore.bin").loadFileAsData (project));
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    // setStateInformation takes the whole project as JUCE's hosting saves it, not just the
    // component state, so the wrapper's private data is parsed on this path.
    kelvo::testing::finishesOrFail ("restoring host-state-hangs-restore.bin",
                                    [&] { plugin->setStateInformation (project.getData(), (int) project.getSize()); });

    BlockStream after;
    ASSERT_EQ (componentOf (*plugin)->getState (&after), kResultOk);
    // A setting from the fixture must survive the restore; the literal is that value as it appears
    // in the saved XML.
    EXPECT_TRUE (xmlOf (after.data).contains ("<PARAM id=\"modulation_min\" value=\"0.5299999713897705\"/>"))
        << xmlOf (after.data);
}

struct PrivateDataCase
{
    const char* name;
    // Writes the bytes that replace the private block.
    void (*write) (juce::MemoryOutputStream&);
    bool bypassed;   // what the plug-in saves again after restoring it
};

class DamagedPrivateData : public ::testing::TestWithParam<PrivateDataCase>
{};

// The private block (the framework's bypass) replaced with the row's bytes:
// the restore returns, the plug-in's own settings come back, and a block
// that is not exactly the framework's own is ignored.
TEST_P (DamagedPrivateData, IsIgnoredAndTheSettingsStillRestore)
{
    const auto saved = savedWithOctaveThree();
    ASSERT_GT (saved.getSize(), 0u);
    juce::MemoryOutputStream block;
    GetParam().write (block);
    // withPrivateData puts the row's bytes in place of the private block of the saved state before
    // it is restored.
    const auto after = restoredAndSavedAgain (
        kelvo::testing::withPrivateData (saved, block.getData(), block.getDataSize()), GetParam().name);

    // The framework saves its bypass in its private data.
    const auto privateData = kelvo::testing::privateDataOf (after);
    // getProperty falls back to false when the tree read back holds no "Bypass" property, so a
    // block that was ignored reads as not bypassed.
    const auto bypass = juce::ValueTree::readFromData (privateData.getData(), privateData.getSize());
    EXPECT_EQ ((bool) bypass.getProperty ("Bypass", false), GetParam().bypassed);
}

// writeString writes the name in UTF-8 followed by a zero byte; in a serialised ValueTree this is
// the tree's type.
void privateDataHeader (juce::MemoryOutputStream& out) { out.writeString ("JUCEPrivateData"); }

// One property, named "Bypass", with a var holding true: the property list of a serialised
// ValueTree.
void bypassProperty (juce::MemoryOutputStream& out)
{
    out.writeCompressedInt (1);
    out.writeString ("Bypass");
    juce::var (true).writeToStream (out);
}

// HonestBypassOn is the framework's exact layout ending with a child count of 0, so its bypass is
// kept. The other rows add a byte after that count, use another type name, claim 0x7fffffff
// properties while holding one name, claim 0x7fffffff children while holding none, or nest 200000
// trees, each with no properties and one child of type "c". The last five rows are expected to be
// ignored.
INSTANTIATE_TEST_SUITE_P (Blocks, DamagedPrivateData,
                          ::testing::Values (PrivateDataCase { "HonestBypassOn",
                                                               [] (juce::MemoryOutputStream& out)
                                                               {
                                                                   privateDataHeader (out);
                                                                   bypassProperty (out);
                                                                   out.writeCompressedInt (0);
                                                               },
                                                               true },
                                             PrivateDataCase { "BypassOnWithBytesAfterIt",
                                                               [] (juce::MemoryOutputStream& out)
                                                               {
                                                                   privateDataHeader (out);
                                                                   bypassProperty (out);
                                                                   out.writeCompressedInt (0);
                                                                   out.writeByte (1);
                                                               },
                                                               false },
                                             PrivateDataCase { "BypassOnUnderAnotherName",
                                                               [] (juce::MemoryOutputStream& out)
                                                               {
                                                                   out.writeString ("SomethingElse");
                                                                   bypassProperty (out);
                                                                   out.writeCompressedInt (0);
                                                               },
                                                               false },
                                             PrivateDataCase { "PropertyCountBeyondTheBlock",
                                                               [] (juce::MemoryOutputStream& out)
                                                               {
                                                                   privateDataHeader (out);
                                                                   out.writeCompressedInt (0x7fffffff);
                                                                   out.writeString ("Bypass");
                                                               },
                                                               false },
                                             PrivateDataCase { "ChildCountBeyondTheBlock",
                                                               [] (juce::MemoryOutputStream& out)
                                                               {
                                                                   privateDataHeader (out);
                                                                   bypassProperty (out);
                                                                   out.writeCompressedInt (0x7fffffff);
                                                               },
                                                               false },
                                             PrivateDataCase { "NestedDeeperThanAnyStack",
                                                               [] (juce::MemoryOutputStream& out)
                                                               {
                                                                   privateDataHeader (out);
                                                                   // Each level writes a property count of 0, a child
                                                                   // count of 1 and the child's type, so the innermost
                                                                   // tree has no counts after its type.
                                                                   for (int level = 0; level < 200000; ++level)
                                                                   {
                                                                       out.writeCompressedInt (0);
                                                                       out.writeCompressedInt (1);
                                                                       out.writeString ("c");
                                                                   }
                                                               },
                                                               false }),
                          [] (const auto& row) { return std::string (row.param.name); });

// Every input of the component-state fuzzer's corpus, restored through the
// real module at the layer it names: each returns, the state saves again
// and every parameter stays in range.
TEST (HostState, ComponentFuzzCorpusReplays)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    BlockStream saved;
    // The component state and the whole project saved here, before any corpus input, are the base
    // each input is restored against.
    ASSERT_EQ (componentOf (*plugin)->getState (&saved), kResultOk);
    juce::MemoryBlock project, controllerState;
    plugin->getStateInformation (project);
    // getXmlFromBinary decodes the project into XML; a project it cannot read fails the test here.
    const auto head = juce::AudioProcessor::getXmlFromBinary (project.getData(), (int) project.getSize());
    ASSERT_NE (head, nullptr);
    // The controller's state is optional: without an IEditController element, controllerState
    // stays empty.
    if (const auto* controller = head->getChildByName ("IEditController"))
    {
        ASSERT_TRUE (controllerState.fromBase64Encoding (controller->getAllSubText()));
    }

    // Only files directly in the corpus folder are taken, not its subfolders.
    const auto inputs = juce::File (KELVO_COMPONENT_FUZZ_CORPUS).findChildFiles (juce::File::findFiles, false);
    // An empty corpus fails rather than passing with nothing replayed.
    ASSERT_FALSE (inputs.isEmpty());
    for (const auto& input : inputs)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (input.loadFileAsData (bytes));
        const auto name = input.getFileName().toStdString();
        kelvo::testing::finishesOrFail (
            name.c_str(),
            [&]
            {
                // restoreLayer chooses, from the input's own bytes, whether they go through the
                // component's setState or through setStateInformation; saved.data and
                // controllerState are passed with them.
                kelvo::testing::restoreLayer (
                    static_cast<const juce::uint8*> (bytes.getData()), bytes.getSize(), saved.data, controllerState,
                    [&] (const void* state, size_t size)
                    {
                        // The bytes are copied into a BlockStream because setState reads through
                        // an IBStream.
                        BlockStream stream (juce::MemoryBlock (state, size));
                        componentOf (*plugin)->setState (&stream);
                    },
                    [&] (const void* whole, size_t size) { plugin->setStateInformation (whole, (int) size); });
            });
        juce::MemoryBlock after;
        plugin->getStateInformation (after);
        // Even after a damaged input the plug-in must still save a non-empty state.
        EXPECT_GT (after.getSize(), 0u) << name;
        // Every parameter's normalised value must lie within 0 to 1, whatever the input held.
        for (auto* parameter : plugin->getParameters())
        {
            const auto value = parameter->getValue();
            EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << name << ": " << parameter->getName (64);
        }
    }
}
}
