#pragma once

#include <boost/circular_buffer.hpp>

#include <cstdint>

namespace kelvo
{
// YIN fundamental-frequency estimator (difference function, cumulative-mean
// normalisation, absolute threshold, parabolic interpolation) as a plain
// record with free functions. A pitch of exactly -1 means "no pitch found".

// A wrapped window: x[k] = data[start + k], wrapping once at size.
struct RingBuffer
{
    float* data;
    std::int64_t reserved;   // not read: holds the record's layout for callers that fill it
    std::int32_t size;
    std::int32_t start;
};

struct Yin
{
    std::int16_t bufferSize;
    std::int16_t lagCount;   // bufferSize / 2: lags examined and window length
    float* differences;      // lagCount values (C allocator), owned by the record
    float probability;
    float threshold;
    std::int32_t sampleRate;   // written by the caller before each estimate
};

// Sets the record up for one estimate: zeroes the differences (reusing the
// buffer when the size is unchanged) and resets the probability.
void Yin_init (Yin* yin, std::int16_t bufferSize, float threshold);
void Yin_free (Yin* yin);

// Adds d(tau) into yin->differences for tau = 0 .. lagCount-1; reads the
// window x[0] .. x[2 * lagCount - 2]. The circular-buffer form throws
// std::out_of_range when the buffer holds fewer samples than that.
void Yin_difference (Yin* yin, const float* buffer);
void Yin_difference (Yin* yin, RingBuffer* buffer);
void Yin_difference (Yin* yin, boost::circular_buffer<float>* buffer);

void Yin_cumulativeMeanNormalizedDifference (Yin* yin);
std::int16_t Yin_absoluteThreshold (Yin* yin);
float Yin_parabolicInterpolation (Yin* yin, std::int16_t tauEstimate);

float Yin_getPitch (Yin* yin, const float* buffer);
float Yin_getPitch (Yin* yin, RingBuffer* buffer);
float Yin_getPitch (Yin* yin, boost::circular_buffer<float>* buffer);

float Yin_getProbability (Yin* yin);
}
