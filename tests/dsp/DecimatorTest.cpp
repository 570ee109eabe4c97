/*
 * Tests the Decimator, which keeps every step-th host sample, sums two channels, and hands the
 * kept samples on through a callback in full chunks (128 samples in these cases). decimate feeds a
 * ramp whose value equals its stream index, so each analysed value shows which host sample it came
 * from, and it records the chunk lengths per block. The cases cover chunking within one block,
 * even spacing across blocks of mixed sizes, a chunk filled over many tiny blocks, reset, and
 * channel summing.
 */
#include "dsp/Decimator.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace kelvo;

namespace
{
// Feeds a ramp (sample value = its index in the whole stream) in blocks of
// the given sizes and records the chunks the decimator hands on.
struct Run
{
    std::vector<std::vector<int>> chunkLengthsPerBlock;
    std::vector<float> analysed;
};

// offset carries the ramp on across blocks. No second channel is passed.
Run decimate (int step, const std::vector<int>& blockSizes)
{
    Decimator decimator;
    decimator.setStep (step);
    Run run;
    int offset = 0;

    for (const int size : blockSizes)
    {
        std::vector<float> block ((size_t) size);
        std::iota (block.begin(), block.end(), (float) offset);
        // Adds a new entry for every block, even when no chunk completes, so entry indexes match
        // block indexes.
        run.chunkLengthsPerBlock.emplace_back();
        decimator.process (block.data(), nullptr, size,
                           [&] (float* chunk, int length)
                           {
                               run.chunkLengthsPerBlock.back().push_back (length);
                               run.analysed.insert (run.analysed.end(), chunk, chunk + length);
                           });
        offset += size;
    }
    return run;
}

struct ChunkCase
{
    int step;
    int blockSize;
    std::vector<int> chunks;
};

class ChunkingTest : public ::testing::TestWithParam<ChunkCase>
{};

// Only full chunks reach the note engine; what is left waits for the next block.
TEST_P (ChunkingTest, FirstBlockHandsOnOnlyFullChunks)
{
    const auto& c = GetParam();
    EXPECT_EQ (decimate (c.step, { c.blockSize }).chunkLengthsPerBlock.front(), c.chunks);
}

// Examples: step 4 over a 1024-sample block keeps 256 samples, two chunks. Step 1 over 130 samples
// keeps 130, one chunk with 2 waiting. A 0-sample block hands on nothing.
INSTANTIATE_TEST_SUITE_P (
    BlockSizes, ChunkingTest,
    ::testing::Values (ChunkCase { 4, 512, { 128 } }, ChunkCase { 4, 1024, { 128, 128 } },
                       ChunkCase { 4, 300, {} },        // 75 samples wait for the next block
                       ChunkCase { 4, 514, { 128 } },   // samples 0, 4, ..., 508; sample 512 waits
                       ChunkCase { 4, 3, {} }, ChunkCase { 8, 2048, { 128, 128 } }, ChunkCase { 2, 512, { 128, 128 } },
                       ChunkCase { 1, 130, { 128 } }, ChunkCase { 4, 0, {} }),
    [] (const auto& row)
    { return "step" + std::to_string (row.param.step) + "_block" + std::to_string (row.param.blockSize); });

TEST (Decimator, SpacingStaysEvenAcrossBlockBoundaries)
{
    const std::vector<int> blocks { 514, 3, 1, 7, 4096, 513, 2, 100 };
    for (const int step : { 1, 2, 4, 5, 8 })
    {
        const auto run = decimate (step, blocks);
        const int total = std::accumulate (blocks.begin(), blocks.end(), 0);
        // The kept samples are host indexes 0, step, 2·step and so on below total, which is
        // ceil(total/step), and only whole chunks arrive. At step 5 the total is 5236, so 1048
        // samples are kept, 8 chunks are full, and 1024 are analysed.
        const int picked = (total + step - 1) / step;
        ASSERT_EQ ((int) run.analysed.size(), picked / Decimator::maxChunk * Decimator::maxChunk) << "step " << step;
        for (size_t k = 0; k < run.analysed.size(); ++k)
            ASSERT_EQ (run.analysed[k], (float) (k * (size_t) step)) << "step " << step << ", sample " << k;
    }
}

TEST (Decimator, ChunkFillsAcrossTinyBlocks)
{
    // Blocks of 3 host samples at step 4 give at most one analysis sample
    // each; the 128th (host sample 508) lands in block 169 and completes the chunk.
    const auto run = decimate (4, std::vector<int> (200, 3));
    for (size_t block = 0; block < run.chunkLengthsPerBlock.size(); ++block)
        EXPECT_EQ (run.chunkLengthsPerBlock[block], block == 169 ? std::vector<int> { 128 } : std::vector<int> {})
            << "block " << block;
    ASSERT_EQ (run.analysed.size(), 128u);
    EXPECT_EQ (run.analysed.back(), 508.0f);
}

TEST (Decimator, ResetDropsAPartFilledChunk)
{
    Decimator decimator;
    decimator.setStep (1);
    std::vector<float> first (100, 1.0f), second (128, 2.0f), seen;
    // 100 samples at step 1 stay short of a chunk, so the callback must not fire.
    decimator.process (first.data(), nullptr, 100, [&] (float*, int) { ADD_FAILURE() << "no chunk is full yet"; });
    decimator.reset();
    decimator.process (second.data(), nullptr, 128,
                       [&] (float* chunk, int length) { seen.assign (chunk, chunk + length); });
    // Only the second block's 128 twos arrive, so reset dropped the 100 ones instead of putting
    // them in front.
    EXPECT_EQ (seen, second);
}

TEST (Decimator, SumsTwoChannels)
{
    Decimator decimator;
    decimator.setStep (1);
    std::vector<float> left (128, 0.0f), right (128, 0.5f), seen;
    right[1] = -1.0f;
    right[2] = 2.0f;
    decimator.process (left.data(), right.data(), 128,
                       [&] (float* chunk, int length) { seen.assign (chunk, chunk + length); });
    // With left all zero, the chunk equals right exactly, including -1 and 2. So the channels are
    // added, not averaged (which would give 0.25) or clipped.
    EXPECT_EQ (seen, right);
}
}
