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

    // FFTW's fastest plans for the 1024-point transforms, timed once on the
    // development machine and kept here as FFTW wisdom (FFTW 3.3.10; SSE2 and
    // AVX codelets, no fused multiply-add). Timing plans at load
    // (FFTW_MEASURE) would pick a different plan from one run to the next,
    // and with it the rounding and the MIDI; a stored plan is the same on
    // every run, and about a quarter faster than FFTW_ESTIMATE's. Where it
    // does not apply (another size, another FFTW, a CPU without AVX), the
    // estimated plan is used.
    constexpr const char* storedPlans = R"((fftw-3.3.10 fftwf_wisdom #x9e7d4dee #xdb14fed1 #x34bf76a4 #xeb6e8fdf
  (fftwf_codelet_r2cbIII_2 2 #x10bdd #x10bdd #x0 #x01a5171a #xacba19d0 #xc2d82daa #x54b1dcc3)
  (fftwf_codelet_hc2cbdft_2 0 #x10bdd #x10bdd #x0 #x33b55dab #xe700b258 #x1523ad42 #x1ea71b18)
  (fftwf_codelet_n2bv_8_avx 0 #x10bdd #x10bdd #x0 #x3c3f5102 #xa27b92c3 #x235c75ee #x2fe6d6a2)
  (fftwf_codelet_hc2cfdftv_16_sse2 0 #x10bdd #x10bdd #x0 #x3f67885c #x1d118905 #x1b4c027b #x7ecffc87)
  (fftwf_codelet_r2cf_16 2 #x10bdd #x10bdd #x0 #x47d0a12e #xc910d204 #x3dc4a7f4 #x4c581c0f)
  (fftwf_codelet_r2cb_2 2 #x10bdd #x10bdd #x0 #x6ca4f32d #x29172dca #x83ff648b #xa2fc9877)
  (fftwf_codelet_n2fv_64_avx 0 #x10bdd #x10bdd #x0 #x60f7dd6b #xe5962c71 #x960dc0f4 #x2fbec2ab)
  (fftwf_codelet_r2cfII_16 2 #x10bdd #x10bdd #x0 #xe7fc0162 #x17132a32 #x3dd3993f #xb8e0890f)
  (fftwf_codelet_t2bv_64_avx 0 #x10bdd #x10bdd #x0 #x71b35416 #x033191ee #x08427f48 #x060813e0)
))";

    // With the planner guard held.
    fftwf_plan planWithStoredPlans (bool forward, std::size_t n, float* real, fftwf_complex* spectrum)
    {
        static const bool imported = fftwf_import_wisdom_from_string (storedPlans) != 0;
        const auto plan = [&] (unsigned flags)
        {
            return forward ? fftwf_plan_dft_r2c_1d ((int) n, real, spectrum, flags | FFTW_DESTROY_INPUT)
                           : fftwf_plan_dft_c2r_1d ((int) n, spectrum, real, flags | FFTW_DESTROY_INPUT);
        };
        if (imported)
            if (auto stored = plan (FFTW_MEASURE | FFTW_WISDOM_ONLY))
                return stored;
        return plan (FFTW_ESTIMATE);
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

    auto* spectrum = reinterpret_cast<fftwf_complex*> (complex);
    forwardPlan = planWithStoredPlans (true, n, real, spectrum);
    inversePlan = planWithStoredPlans (false, n, real, spectrum);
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

void RealFft::forward() noexcept { fftwf_execute (static_cast<fftwf_plan> (forwardPlan)); }

void RealFft::inverse() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
    const float scale = 1.0f / (float) n;
    for (std::size_t i = 0; i < n; ++i)
        real[i] *= scale;
}
}
