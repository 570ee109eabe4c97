#pragma once

#include "dsp/CpuDispatch.h"

#include <gtest/gtest.h>

#include <string>

// Runs a check once for every vector-kernel variant this CPU can run
// (AVX-512, AVX2, baseline), so that the variants other machines use are
// tested here too; the level is back to the CPU's best afterwards.
template <typename Check>
void forEachCpuLevel (Check&& check)
{
    for (const auto level : { kelvo::CpuLevel::avx512, kelvo::CpuLevel::avx2, kelvo::CpuLevel::baseline })
    {
        if (level > kelvo::detectedCpuLevel())
            continue;
        kelvo::limitCpuLevel (level);
        const char* name = "baseline";
        if (level == kelvo::CpuLevel::avx512)
            name = "AVX-512";
        else if (level == kelvo::CpuLevel::avx2)
            name = "AVX2";
        SCOPED_TRACE (std::string ("kernels: ") + name);
        check();
    }
    kelvo::limitCpuLevel (kelvo::CpuLevel::avx512);
}
