#pragma once

#include <cstddef>

namespace kelvo
{
// A real FFT of one fixed power-of-two size through FFTW (single precision,
// linked statically). Plans and aligned buffers are made in the constructor
// and released in the destructor, both under one process-wide lock because
// FFTW's planner is not thread-safe; forward() and inverse() only execute a
// plan on this object's own buffers, so they take no lock and never allocate.
class RealFft
{
public:
    explicit RealFft (std::size_t size);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    std::size_t size() const noexcept { return n; }

    // size() real samples: forward()'s input and inverse()'s output.
    float* samples() noexcept { return real; }

    // size() / 2 + 1 bins as interleaved (re, im) pairs: forward()'s output
    // and inverse()'s input.
    float* bins() noexcept { return complex; }

    void forward() noexcept;

    // Scaled by 1 / size(), so inverse (forward (x)) gives x back.
    void inverse() noexcept;

private:
    std::size_t n;
    float* real = nullptr;
    float* complex = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};
}
