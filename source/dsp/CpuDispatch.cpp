/*
 * Detects once the highest instruction set the CPU supports. The active level is the lower of that
 * and a process-wide cap, which starts at avx512, so by default the detected level is used.
 */
#include "dsp/CpuDispatch.h"

#include <algorithm>
#include <atomic>

namespace kelvo
{
namespace
{
    CpuLevel detect() noexcept
    {
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx512f"))
            return CpuLevel::avx512;
        if (__builtin_cpu_supports ("avx2"))
            return CpuLevel::avx2;
        return CpuLevel::baseline;
    }

    std::atomic<CpuLevel>& limit() noexcept
    {
        static std::atomic<CpuLevel> highest { CpuLevel::avx512 };
        return highest;
    }
}

CpuLevel detectedCpuLevel() noexcept
{
    // A function-local static, so detection runs once, on the first call.
    static const CpuLevel level = detect();
    return level;
}

CpuLevel activeCpuLevel() noexcept { return std::min (detectedCpuLevel(), limit().load (std::memory_order_relaxed)); }

void limitCpuLevel (CpuLevel highest) noexcept { limit().store (highest, std::memory_order_relaxed); }
}
