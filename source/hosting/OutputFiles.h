#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The files one conversion writes, written so that they land together or
// not at all, and never over the recording they come from.
namespace kelvo::render
{
// Refuses (RenderError) an output that is the input, by any name or link,
// and two outputs that are one file. Call before any work is done.
void checkOutputs (const juce::File& input, const std::vector<juce::File>& outputs);

class OutputSet
{
public:
    void add (const juce::File& output, juce::MemoryBlock bytes);

    // A symbolic link's target is written and the link kept; a device or
    // FIFO is written in place; a regular file is replaced through a
    // temporary file beside it. Every temporary is written before any output
    // is touched, and devices before any file is replaced, so a failure
    // leaves what was there (a device already written cannot be taken
    // back). Throws RenderError.
    void commit();

private:
    struct Pending
    {
        juce::File output;
        juce::MemoryBlock bytes;
    };
    std::vector<Pending> pending;
};

// One output on its own (the same rules as OutputSet).
void writeSafely (const juce::MemoryBlock& bytes, const juce::File& output);
}
