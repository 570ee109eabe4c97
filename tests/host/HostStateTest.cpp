// Saved state through the real module: the host's own round trip, and the
// framework's private trailer damaged in every way that used to read past
// the block.
#include "HostTestHelpers.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <cstring>

using namespace kelvo;

namespace
{
using namespace Steinberg;

// A minimal in-memory IBStream, as hosts hand to components.
class BlockStream final : public IBStream
{
public:
    explicit BlockStream (juce::MemoryBlock initial = {})
        : data (std::move (initial))
    {}

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, IBStream::iid) || FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }   // lives on the test's stack

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::min<int64> (numBytes, (int64) data.getSize() - position);
        if (n > 0)
            std::memcpy (buffer, juce::addBytesToPointer (data.getData(), position), (size_t) n);
        position += std::max (0, n);
        if (numBytesRead != nullptr)
            *numBytesRead = std::max (0, n);
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if ((size_t) (position + numBytes) > data.getSize())
            data.setSize ((size_t) (position + numBytes));
        std::memcpy (juce::addBytesToPointer (data.getData(), position), buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position
                                                                       : (int64) data.getSize();
        position = juce::jlimit<int64> (0, (int64) data.getSize(), base + pos);
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

    juce::MemoryBlock data;

private:
    int64 position = 0;
    std::atomic<uint32> refs { 1 };
};

juce::String xmlOf (const juce::MemoryBlock& state)
{
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (state.getData(), 4));
    return juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, length);
}

TEST (HostState, ProjectRoundTrip)
{
    expectStateRoundTrip (kelvo::testing::builtBundle(), { { "octave", -2, -4, 4 }, { "port_combobox", 17, 0, 127 }, { "midiChannel", 9, 1, 16 }, { "input_level", 1.37f, 0, 2 } }, { "master" });
}

TEST (HostState, ComponentStateCarriesTheFrameworkTrailer)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    BlockStream saved;
    ASSERT_EQ (componentOf (*plugin)->getState (&saved), kResultOk);
    EXPECT_EQ (std::memcmp (saved.data.getData(), "VC2!", 4), 0);
    const size_t identifier = std::strlen ("JUCEPrivateData");
    ASSERT_GT (saved.data.getSize(), identifier);
    EXPECT_EQ (std::memcmp (juce::addBytesToPointer (saved.data.getData(), saved.data.getSize() - identifier),
                            "JUCEPrivateData", identifier),
               0);
    EXPECT_TRUE (xmlOf (saved.data).contains ("<KelvoMidiParameters>"));
}

struct TrailerCase
{
    const char* name;
    juce::uint64 (*length) (juce::uint64 honest, juce::uint64 blockSize);
};

class DamagedTrailer : public ::testing::TestWithParam<TrailerCase>
{};

// The 64-bit length in front of "JUCEPrivateData" is rewritten; restoring
// must neither crash nor lose the plug-in's own settings.
TEST_P (DamagedTrailer, IsIgnoredAndTheSettingsStillRestore)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    setHostedPlain (*plugin, "octave", 3, -4, 4);
    processSilence (*plugin);

    BlockStream saved;
    ASSERT_EQ (componentOf (*plugin)->getState (&saved), kResultOk);
    auto damaged = saved.data;
    const size_t identifier = std::strlen ("JUCEPrivateData");
    const size_t lengthAt = damaged.getSize() - identifier - sizeof (juce::uint64);
    juce::uint64 honest = 0;
    std::memcpy (&honest, juce::addBytesToPointer (damaged.getData(), lengthAt), sizeof (honest));
    const auto forged = GetParam().length (honest, damaged.getSize());
    std::memcpy (juce::addBytesToPointer (damaged.getData(), lengthAt), &forged, sizeof (forged));

    auto fresh = loadBuiltPlugin();
    ASSERT_NE (fresh, nullptr);
    BlockStream input (damaged);
    componentOf (*fresh)->setState (&input);

    BlockStream after;
    ASSERT_EQ (componentOf (*fresh)->getState (&after), kResultOk);
    EXPECT_TRUE (xmlOf (after.data).contains ("<PARAM id=\"octave\" value=\"3.0\"/>")) << xmlOf (after.data);
}

INSTANTIATE_TEST_SUITE_P (Lengths, DamagedTrailer, ::testing::Values (TrailerCase { "Honest", [] (juce::uint64 h, juce::uint64)
                                                                                    { return h; } },
                                                                      TrailerCase { "Huge", [] (juce::uint64, juce::uint64)
                                                                                    { return ~(juce::uint64) 0; } },
                                                                      TrailerCase { "BlockSize", [] (juce::uint64, juce::uint64 size)
                                                                                    { return size; } },
                                                                      TrailerCase { "JustTooLong", [] (juce::uint64, juce::uint64 size)
                                                                                    { return size - 30; } },
                                                                      TrailerCase { "TopBitSet", [] (juce::uint64 h, juce::uint64)
                                                                                    { return h | (juce::uint64 { 1 } << 63); } },
                                                                      TrailerCase { "Zero", [] (juce::uint64, juce::uint64)
                                                                                    { return juce::uint64 { 0 }; } }),
                          [] (const auto& row)
                          { return std::string (row.param.name); });
}
