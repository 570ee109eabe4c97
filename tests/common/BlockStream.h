/*
 * Gives tests an in-memory Steinberg::IBStream. The bytes live in a public MemoryBlock, and one
 * position is shared by read, write, seek and tell, so a test can write state, seek back to 0 and
 * read it again. Reads stop at the end of the data, and writes past the end grow the block.
 */
#pragma once

#include <juce_core/juce_core.h>
#include <pluginterfaces/base/ibstream.h>

#include <atomic>
#include <cstring>

namespace kelvo::testing
{
// A minimal in-memory IBStream, as hosts hand to components.
class BlockStream final : public Steinberg::IBStream
{
public:
    explicit BlockStream (juce::MemoryBlock initial = {})
        : data (std::move (initial))
    {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (interfaceId, IBStream::iid)
            || Steinberg::FUnknownPrivate::iidEqual (interfaceId, Steinberg::FUnknown::iid))
        {
            // The caller gets a counted reference, as COM-style queryInterface requires.
            addRef();
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
    // release never deletes, so a count reaching zero has no effect.
    Steinberg::uint32 PLUGIN_API release() override { return --refs; }   // lives on the test's stack

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesRead) override
    {
        // n is what remains from the position to the end, capped at the request. A position at or
        // past the end gives zero or less, so nothing is copied and the position does not move.
        const auto n =
            (Steinberg::int32) std::min<Steinberg::int64> (numBytes, (Steinberg::int64) data.getSize() - position);
        if (n > 0)
            std::memcpy (buffer, juce::addBytesToPointer (data.getData(), position), (size_t) n);
        position += std::max (0, n);
        if (numBytesRead != nullptr)
            *numBytesRead = std::max (0, n);
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes,
                                         Steinberg::int32* numBytesWritten) override
    {
        // Grows the block to cover the write, keeping the bytes already there: writing 6 bytes at
        // position 10 of a 12-byte block makes it 16 bytes.
        if ((size_t) (position + numBytes) > data.getSize())
            data.setSize ((size_t) (position + numBytes));
        std::memcpy (juce::addBytesToPointer (data.getData(), position), buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        // kIBSeekSet counts from 0, kIBSeekCur from the current position, and any other mode from
        // the end.
        const Steinberg::int64 base = mode == kIBSeekSet   ? 0
                                      : mode == kIBSeekCur ? position
                                                           : (Steinberg::int64) data.getSize();
        // Clamped into [0, size], so a seek before the start or past the end lands on the edge:
        // pos -5 with kIBSeekSet gives 0.
        position = juce::jlimit<Steinberg::int64> (0, (Steinberg::int64) data.getSize(), base + pos);
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return Steinberg::kResultOk;
    }

    // Public, so a test can hand in state or read back what was written.
    juce::MemoryBlock data;

private:
    Steinberg::int64 position = 0;
    std::atomic<Steinberg::uint32> refs { 1 };
};

}
