#include "dsp/RealFft.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace kelvo
{
namespace
{
    std::mutex& plannerGuard()
    {
        static std::mutex guard;
        return guard;
    }
}

RealFft::RealFft (std::size_t size)
    : n (size)
{
    const std::lock_guard<std::mutex> lock (plannerGuard());

    real = fftwf_alloc_real (n);
    complex = reinterpret_cast<float*> (fftwf_alloc_complex (n / 2 + 1));
    if (real == nullptr || complex == nullptr)
    {
        fftwf_free (real);
        fftwf_free (complex);
        throw std::bad_alloc();
    }

    // FFTW_ESTIMATE picks the algorithm without timing candidates, so every
    // run on a machine computes the same sums (with FFTW_MEASURE the choice,
    // and so the rounding, could change from one run to the next).
    auto* spectrum = reinterpret_cast<fftwf_complex*> (complex);
    forwardPlan = fftwf_plan_dft_r2c_1d ((int) n, real, spectrum, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    inversePlan = fftwf_plan_dft_c2r_1d ((int) n, spectrum, real, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
        fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
        fftwf_free (real);
        fftwf_free (complex);
        throw std::bad_alloc();
    }
}

RealFft::~RealFft()
{
    const std::lock_guard<std::mutex> lock (plannerGuard());
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (real);
    fftwf_free (complex);
}

void RealFft::forward() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
}

void RealFft::inverse() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
    const float scale = 1.0f / (float) n;
    for (std::size_t i = 0; i < n; ++i)
        real[i] *= scale;
}
}
