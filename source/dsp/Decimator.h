#pragma once

#include <algorithm>
#include <array>

namespace kelvo
{
// Picks every step-th host sample (summing two channels into mono) and hands
// the picked samples on in full chunks of maxChunk. Both the pick phase and a
// chunk still being filled carry over from block to block, so the analysis
// sees the same evenly spaced samples in the same chunks whatever the host's
// block size: a chunk is handed on in the block in which it fills up.
class Decimator
{
public:
    static constexpr int maxChunk = 128;

    void setStep (int newStep) noexcept
    {
        step = std::max (1, newStep);
        reset();
    }

    // A new stream: the pick phase starts again and a part-filled chunk is dropped.
    void reset() noexcept
    {
        phase = 0;
        filled = 0;
    }

    int getStep() const noexcept { return step; }

    // onChunk (float* samples, int length) may modify the samples in place;
    // length is always maxChunk.
    template <typename OnChunk>
    void process (const float* left, const float* right, int numSamples, OnChunk&& onChunk)
    {
        if (numSamples <= 0)
            return;

        int index = phase;

        for (; index < numSamples; index += step)
        {
            chunk[(size_t) filled++] = right != nullptr ? left[index] + right[index] : left[index];

            if (filled == maxChunk)
            {
                onChunk (chunk.data(), filled);
                filled = 0;
            }
        }

        phase = index - numSamples;
    }

private:
    int step = 1;
    int phase = 0;
    int filled = 0;
    std::array<float, maxChunk> chunk {};
};
}
