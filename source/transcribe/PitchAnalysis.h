#pragma once

#include "transcribe/Downsampler.h"
#include "transcribe/PitchCandidates.h"

#include <vector>

namespace kelvo::transcribe
{
// A file's pitch candidates, frame by frame, from its mono samples fed in
// pieces of any length: downsampled to the analysis rate, cut into frames
// every hop (the first standing for the file's first sample, the signal
// taken as silent before it and after its end).
class PitchAnalysis
{
public:
    explicit PitchAnalysis (double fileRate);

    const FrameLayout& layout() const noexcept { return frameLayout; }

    void push (const float* mono, int count);
    // The frames up to the end of the input; call once, after the last push.
    std::vector<PitchFrame> finish();

private:
    void analyseReadyFrames (bool atEnd);

    Downsampler downsampler;
    FrameLayout frameLayout;
    PitchCandidateAnalyser analyser;
    std::vector<float> samples;   // analysis-rate samples not yet passed by every frame
    long long firstSample;        // analysis-rate index of samples[0]
    long long total = 0;          // analysis-rate samples made so far
    std::vector<PitchFrame> frames;
};
}
