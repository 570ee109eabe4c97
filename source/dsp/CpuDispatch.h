#pragma once

namespace kelvo
{
// Picks, once, the variant of a function compiled for the best instruction
// set this CPU has (each variant carries its own target attribute).
template <typename Function>
Function bestForCpu (Function avx512, Function avx2, Function baseline)
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx512f"))
        return avx512;
    if (__builtin_cpu_supports ("avx2"))
        return avx2;
    return baseline;
}
}
