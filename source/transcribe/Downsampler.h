#pragma once

#include <vector>

namespace kelvo::transcribe
{
// The offline analysis runs at the file's rate divided by a whole number,
// the smallest rate of at least 22.05 kHz that the division gives: the
// whole band a voice or an instrument's pitch needs (harmonics past 10 kHz),
// at half the cost of 44.1 or 48 kHz. A file below 22.05 kHz is analysed as
// it is.
int downsamplingFactorFor (double fileRate);

// Low-pass (windowed sinc, cut at 45 % of the new rate) and keep every
// factor-th sample, fed in pieces of any length. The filter is centred, so
// output sample j is the signal at input sample j * factor: no delay to
// correct downstream. push() appends to `out`; finish() appends the last
// outputs, as if the input went on in silence.
class Downsampler
{
public:
    explicit Downsampler (int factor);

    int factor() const noexcept { return step; }
    void push (const float* input, int count, std::vector<float>& out);
    void finish (std::vector<float>& out);

private:
    void emitReady (std::vector<float>& out, bool flushing);

    int step;
    int half;                   // taps either side of the centre
    std::vector<float> taps;    // 2 * half + 1
    std::vector<float> input;   // unconsumed input, with `half` samples of history
    long long consumed = 0;     // input samples dropped from the front of `input`
    long long nextOutput = 0;   // index of the next output sample
    long long received = 0;
};
}
