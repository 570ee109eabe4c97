/*
 * Downsampled samples collect in a sliding buffer, and each frame is analysed as soon as all its
 * samples are present; samples no later frame reads are then dropped. Call push any number of
 * times, then finish once.
 */
#include "transcribe/PitchAnalysis.h"

#include <algorithm>

namespace kelvo::transcribe
{
PitchAnalysis::PitchAnalysis (double fileRate)
    : downsampler (downsamplingFactorFor (fileRate)),
      frameLayout (frameLayoutFor (fileRate / downsampler.factor())),
      analyser (frameLayout)
{
    // Frame 0 starts before the first sample.
    const int lead = frameLayout.lead();
    // With lead 100, samples[0] stands for analysis index -100, so frame 0's centre lands on the
    // first real sample.
    samples.assign ((size_t) lead, 0.0f);
    firstSample = -lead;
}

void PitchAnalysis::push (const float* mono, int count)
{
    const auto before = samples.size();
    downsampler.push (mono, count, samples);
    // total counts only real samples, never the padding, so finish knows where the input ended.
    total += (long long) (samples.size() - before);
    analyseReadyFrames (false);
}

std::vector<PitchFrame> PitchAnalysis::finish()
{
    const auto before = samples.size();
    downsampler.finish (samples);
    total += (long long) (samples.size() - before);
    analyseReadyFrames (true);
    return std::move (frames);
}

void PitchAnalysis::analyseReadyFrames (bool atEnd)
{
    const int length = frameLayout.frameLength();
    const int lead = frameLayout.lead();
    if (atEnd)
        samples.insert (samples.end(), (size_t) length, 0.0f);   // silence after the end
    for (;;)
    {
        const long long centre = (long long) frames.size() * frameLayout.hop;
        // With total 1000 and hop 10, frames 0 to 99 are made.
        if (atEnd && centre >= total)
            break;
        const long long start = centre - lead;
        if (start + length > firstSample + (long long) samples.size())
            break;
        frames.push_back (analyser.analyse (samples.data() + (start - firstSample)));
    }
    const long long nextStart = (long long) frames.size() * frameLayout.hop - lead;
    if (nextStart > firstSample)
    {
        // The next frame may start past everything buffered, so the drop is capped at the buffer's
        // size.
        const auto drop = (size_t) std::min<long long> (nextStart - firstSample, (long long) samples.size());
        samples.erase (samples.begin(), samples.begin() + (long long) drop);
        firstSample += (long long) drop;
    }
}
}
