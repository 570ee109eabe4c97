#pragma once

#include "dsp/RealFft.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <vector>

namespace kelvo
{
// Second pitch estimator, after the peak picking of the McLeod pitch method,
// on the raw (unnormalised) autocorrelation computed through a real FFT.
// Used only when YIN finds nothing. Returns -1 when it finds no pitch.
class PitchMPM
{
public:
    PitchMPM (std::int64_t bufferSize, float sampleRate);

    // Reads the buffer (oldest first) without changing it. Never allocates:
    // every work vector is sized in the constructor.
    float getPitch (const boost::circular_buffer<float>* buffer);

    // Given at construction and kept for callers to read; the estimate uses
    // the window length the work vectors were sized for.
    std::int64_t bufferSize;
    float sampleRate;

private:
    static constexpr float minimumKeyMaximum = 0.5f;   // absolute autocorrelation value
    static constexpr double cutoffFraction = 0.93;
    static constexpr float lowestPitchHz = 80.0f;

    struct Estimate
    {
        float lag;
        float value;
    };

    void computeAutocorrelation (const boost::circular_buffer<float>& buffer);
    void markPositivesAndPeaks();
    void findKeyMaxima();

    std::uint64_t fftSize;
    RealFft fft;
    const float* autocorrelation = nullptr;   // fftSize values, in the FFT's buffer
    std::vector<std::uint64_t> positive;      // bit per lag: value > 0
    std::vector<std::uint64_t> peak;          // bit per lag: a positive local maximum
    std::vector<int> keyMaxima;               // fftSize slots, keyMaximaCount used
    int keyMaximaCount = 0;
    std::vector<Estimate> estimates;
};
}
