#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// Renders a melody with known notes for the transcriber's tests: a
// harmonic tone per note with its own attack, release and vibrato, one
// oscillator throughout so legato notes join without a click, and room for
// noise, glides and reverb-like tails.
struct SynthNote
{
    double onset;
    double offset;
    double note;   // MIDI number, may be fractional
    float amplitude = 0.3f;
    double glideFrom = 0.0;   // if set, the pitch slides from this note over glideSeconds
    double glideSeconds = 0.0;
};

struct SynthVoice
{
    std::vector<float> harmonics { 1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.17f, 0.14f, 0.12f };
    double attackSeconds = 0.01;
    double releaseSeconds = 0.03;
    double vibratoCents = 0.0;
    double vibratoRate = 5.5;
    // Each note decays exponentially after its offset by this many dB a
    // second instead of the short release (a room's or a string's tail).
    double tailDbPerSecond = 0.0;
    // While held, each note fades by this many dB a second from its attack
    // (a plucked or struck string).
    double decayDbPerSecond = 0.0;
    // Each note its own oscillator, summed, as a sampler plays them: a
    // note's release overlaps the next note's attack.
    bool sampler = false;
};

inline std::vector<float> synthesise (const std::vector<SynthNote>& notes, const SynthVoice& voice, double rate,
                                      double seconds, float noise = 0.0f, unsigned seed = 1)
{
    const size_t length = (size_t) std::lround (seconds * rate);
    std::vector<float> out (length, 0.0f);
    if (voice.sampler)
    {
        auto single = voice;
        single.sampler = false;
        for (const auto& n : notes)
        {
            const auto one = synthesise ({ n }, single, rate, seconds);
            for (size_t i = 0; i < length; ++i)
                out[i] += one[i];
        }
    }
    const double pi = 3.14159265358979323846;
    // Pitch and loudness per sample from the sounding note (the latest one
    // started); a legato successor takes over the same phase.
    double phase = 0.0;
    for (size_t i = 0; i < length && ! voice.sampler; ++i)
    {
        const double t = (double) i / rate;
        const SynthNote* current = nullptr;
        double gain = 0.0;
        for (const auto& n : notes)
        {
            if (t < n.onset)
                continue;
            double g;
            if (t < n.offset)
                g = std::min (1.0, (t - n.onset) / voice.attackSeconds)
                    * std::pow (10.0, -voice.decayDbPerSecond * (t - n.onset) / 20.0);
            else
            {
                const double held = std::pow (10.0, -voice.decayDbPerSecond * (n.offset - n.onset) / 20.0);
                g = held
                    * (voice.tailDbPerSecond > 0.0 ? std::pow (10.0, -voice.tailDbPerSecond * (t - n.offset) / 20.0)
                                                   : std::max (0.0, 1.0 - (t - n.offset) / voice.releaseSeconds));
            }
            if (g > 1.0e-4 || t < n.offset)
            {
                current = &n;
                gain = g * n.amplitude;
            }
        }
        if (current == nullptr)
            continue;
        double note = current->note;
        if (current->glideSeconds > 0.0 && t - current->onset < current->glideSeconds)
            note = current->glideFrom
                   + (current->note - current->glideFrom) * (t - current->onset) / current->glideSeconds;
        note += voice.vibratoCents / 100.0 * std::sin (2.0 * pi * voice.vibratoRate * t);
        const double f = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
        phase += 2.0 * pi * f / rate;
        double sum = 0.0;
        for (size_t k = 0; k < voice.harmonics.size() && f * (double) (k + 1) < rate * 0.45; ++k)
            sum += voice.harmonics[k] * std::sin ((double) (k + 1) * phase);
        out[i] = (float) (gain * sum);
    }
    if (noise > 0.0f)
    {
        std::mt19937 random (seed);
        std::normal_distribution<float> gaussian (0.0f, noise);
        for (auto& x : out)
            x += gaussian (random);
    }
    return out;
}
