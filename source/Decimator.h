#pragma once

#include <algorithm>
#include <array>

// Picks every step-th host sample (summing two channels into mono) and hands
// the picked samples on in chunks of at most maxChunk. The pick phase carries
// over from block to block, so the analysis samples are evenly spaced across
// block boundaries whatever the host's block size. Chunks restart with every
// block: a block ends with a shorter chunk if its samples do not fill one.
class Decimator
{
public:
    static constexpr int maxChunk = 128;

    void setStep (int newStep) noexcept
    {
        step = std::max (1, newStep);
        phase = 0;
    }

    int getStep() const noexcept { return step; }

    // onChunk (float* samples, int length) may modify the samples in place.
    template <typename OnChunk>
    void process (const float* left, const float* right, int numSamples, OnChunk&& onChunk)
    {
        if (numSamples <= 0)
            return;

        int filled = 0;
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

        if (filled > 0)
            onChunk (chunk.data(), filled);

        phase = index - numSamples;
    }

private:
    int step = 1;
    int phase = 0;
    std::array<float, maxChunk> chunk {};
};
