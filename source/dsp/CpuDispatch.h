#pragma once

namespace kelvo
{
// The instruction sets the vector kernels are compiled for (each variant
// carries its own target attribute); every variant gives the same result to
// the bit.
enum class CpuLevel
{
    baseline = 0,   // x86-64 (SSE2)
    avx2 = 1,
    avx512 = 2
};

// The highest level this CPU runs (found once).
CpuLevel detectedCpuLevel() noexcept;

// The level the kernels use: the detected one, or a lower one set by
// limitCpuLevel, so that the tests run every variant on one machine.
CpuLevel activeCpuLevel() noexcept;
void limitCpuLevel (CpuLevel highest) noexcept;

// The variant of a kernel for the active level.
template <typename Function>
Function forCpu (Function avx512, Function avx2, Function baseline) noexcept
{
    switch (activeCpuLevel())
    {
        case CpuLevel::avx512: return avx512;
        case CpuLevel::avx2: return avx2;
        case CpuLevel::baseline: break;
    }
    return baseline;
}
}
