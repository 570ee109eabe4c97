/*
 * Tests the decimator, which keeps every step-th host sample, adding the second channel when one
 * is given, and hands the kept samples to a callback in chunks of at most 128. `decimate` feeds a
 * ramp whose values are their own stream indices, so each analysed value shows exactly which host
 * sample was kept. The parameterised cases check how a single first block is split; the plain
 * tests check that spacing stays even across block boundaries, how blocks shorter than a step
 * behave, and that two channels are summed.
 */
#include "Decimator.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{
// Feeds a ramp (sample value = its index in the whole stream) in blocks of
// the given sizes and records the chunks the decimator hands on.
struct Run
{
    // One inner vector per pushed block, holding the lengths of the chunks handed on during it; an
    // empty inner vector means that block produced nothing.
    std::vector<std::vector<int>> chunkLengthsPerBlock;
    std::vector<float> analysed;
};

Run decimate (int step, const std::vector<int>& blockSizes)
{
    Decimator decimator;
    decimator.setStep (step);
    Run run;
    int offset = 0;

    for (const int size : blockSizes)
    {
        std::vector<float> block ((size_t) size);
        // Starting at `offset` continues the ramp across blocks: after a first block of 514, the
        // next block begins at 514.0.
        std::iota (block.begin(), block.end(), (float) offset);
        run.chunkLengthsPerBlock.emplace_back();
        // A null second channel makes the decimator read the first one alone.
        decimator.process (block.data(), nullptr, size, [&] (float* chunk, int length)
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

class ChunkingTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P (ChunkingTest, FirstBlockSplitsInto128sAndARemainder)
{
    const auto& c = GetParam();
    EXPECT_EQ (decimate (c.step, { c.blockSize }).chunkLengthsPerBlock.front(), c.chunks);
}

// Step 4 over 514 samples keeps indices 0, 4, ..., 512, which is 129 samples, so a full chunk of
// 128 and then 1; step 8 over 2048 keeps 256, two full chunks; an empty block hands on nothing.
INSTANTIATE_TEST_SUITE_P (BlockSizes, ChunkingTest, ::testing::Values (
    ChunkCase { 4, 512, { 128 } },
    ChunkCase { 4, 1024, { 128, 128 } },
    ChunkCase { 4, 300, { 75 } },
    ChunkCase { 4, 514, { 128, 1 } },      // samples 0, 4, ..., 512
    ChunkCase { 4, 3, { 1 } },             // shorter than a step: one analysis sample
    ChunkCase { 8, 2048, { 128, 128 } },
    ChunkCase { 2, 512, { 128, 128 } },
    ChunkCase { 1, 130, { 128, 2 } },
    ChunkCase { 4, 0, {} }),
    [] (const auto& info) { return "step" + std::to_string (info.param.step) + "_block" + std::to_string (info.param.blockSize); });

TEST (Decimator, SpacingStaysEvenAcrossBlockBoundaries)
{
    const std::vector<int> blocks { 514, 3, 1, 7, 4096, 513, 2, 100 };
    for (const int step : { 1, 2, 4, 5, 8 })
    {
        const auto run = decimate (step, blocks);
        const int total = std::accumulate (blocks.begin(), blocks.end(), 0);
        // Sample 0 is always kept, so the count rounds up: the blocks total 5236, and step 5 gives
        // (5236 + 4) / 5 = 1048.
        ASSERT_EQ ((int) run.analysed.size(), (total + step - 1) / step) << "step " << step;
        for (size_t k = 0; k < run.analysed.size(); ++k)
            ASSERT_EQ (run.analysed[k], (float) (k * (size_t) step)) << "step " << step << ", sample " << k;
    }
}

TEST (Decimator, BlocksShorterThanAStepYieldNothingOrOneSample)
{
    // Indices 0, 4 and 8 fall in the first three blocks (0..2, 3..5, 6..8); the fourth block
    // (9..11) holds no multiple of 4.
    const auto run = decimate (4, { 3, 3, 3, 3 });   // host samples 0..11
    std::vector<std::vector<int>> expected { { 1 }, { 1 }, { 1 }, {} };
    EXPECT_EQ (run.chunkLengthsPerBlock, expected);
    EXPECT_EQ (run.analysed, (std::vector<float> { 0, 4, 8 }));
}

TEST (Decimator, SumsTwoChannels)
{
    Decimator decimator;
    decimator.setStep (1);
    // The left channel is all zeros, so equality with the right channel shows the channels are
    // added rather than averaged.
    const std::vector<float> left { 0, 0, 0 }, right { 0.5f, -1, 2 };
    std::vector<float> seen;
    decimator.process (left.data(), right.data(), 3, [&] (float* chunk, int length) { seen.assign (chunk, chunk + length); });
    EXPECT_EQ (seen, right);
}
}
