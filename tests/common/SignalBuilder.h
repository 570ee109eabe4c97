#pragma once

#include <cmath>
#include <random>
#include <vector>

// Builds a mono test signal piece by piece with a continuous phase, so tones,
// glides and level steps join without clicks.
class SignalBuilder
{
public:
    explicit SignalBuilder (double sampleRate)
        : rate (sampleRate)
    {}

    SignalBuilder& tone (double frequency, double seconds, float amplitude = 0.5f)
    {
        return glide (frequency, frequency, seconds, amplitude);
    }

    // Exponential glide from f0 to f1 (constant speed in semitones).
    SignalBuilder& glide (double f0, double f1, double seconds, float amplitude = 0.5f)
    {
        const int n = count (seconds);
        for (int i = 0; i < n; ++i)
        {
            const double f = f0 * std::pow (f1 / f0, (double) i / std::max (1, n - 1));
            phase += 2.0 * 3.14159265358979323846 * f / rate;
            samples.push_back (amplitude * (float) std::sin (phase));
        }
        return *this;
    }

    SignalBuilder& silence (double seconds)
    {
        samples.insert (samples.end(), (size_t) count (seconds), 0.0f);
        return *this;
    }

    SignalBuilder& noisyTone (double frequency, double seconds, float amplitude, float noise, unsigned seed)
    {
        std::mt19937 random (seed);
        std::normal_distribution<float> gaussian (0.0f, noise);
        const size_t start = samples.size();
        tone (frequency, seconds, amplitude);
        for (size_t i = start; i < samples.size(); ++i)
            samples[i] += gaussian (random);
        return *this;
    }

    SignalBuilder& constant (float value, double seconds)
    {
        samples.insert (samples.end(), (size_t) count (seconds), value);
        return *this;
    }

    // A tone made of harmonics: amplitudes[k] is harmonic k + 1's, any at or
    // past Nyquist left out, so nothing aliases.
    SignalBuilder& harmonics (double frequency, double seconds, const std::vector<float>& amplitudes)
    {
        const int n = count (seconds);
        for (int i = 0; i < n; ++i)
        {
            phase += 2.0 * 3.14159265358979323846 * frequency / rate;
            double sum = 0.0;
            for (size_t k = 0; k < amplitudes.size() && frequency * (double) (k + 1) < rate / 2; ++k)
                sum += amplitudes[k] * std::sin ((double) (k + 1) * phase);
            samples.push_back ((float) sum);
        }
        return *this;
    }

    // Full-scale square wave.
    SignalBuilder& square (double frequency, double seconds)
    {
        const int n = count (seconds);
        for (int i = 0; i < n; ++i)
        {
            phase += 2.0 * 3.14159265358979323846 * frequency / rate;
            samples.push_back (std::sin (phase) >= 0.0 ? 1.0f : -1.0f);
        }
        return *this;
    }

    std::vector<float> samples;

private:
    int count (double seconds) const { return (int) std::lround (seconds * rate); }

    double rate;
    double phase = 0.0;
};
