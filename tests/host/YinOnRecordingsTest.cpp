// YIN stops computing lags once its answer is settled and passes by blocks
// of lags a bound shows to hold no dip; on real recordings, as the analysis
// sees them (picked, low-passed, every 512-sample window a chunk apart), it
// must give exactly what the four steps give with every lag computed. The
// accuracy corpus where it lies beside the project, and the example phrase.
#include "dsp/AnalysisLowPass.h"
#include "dsp/Decimator.h"
#include "dsp/YinFloat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
std::vector<juce::File> recordings()
{
    auto files = juce::File (KELVO_EVAL_CLIPS_DIR).findChildFiles (juce::File::findFiles, false, "*.wav");
    files.add (juce::File (KELVO_RESOURCES_DIR).getChildFile ("example.wav"));
    return { files.begin(), files.end() };
}

struct Comparison
{
    int windows = 0, pitched = 0, mismatches = 0;
};

Comparison compareOn (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    const auto setup = kelvo::chooseAnalysisSetup (reader->sampleRate);
    kelvo::Decimator decimator;
    decimator.setStep (setup.step);
    kelvo::AnalysisLowPass lowPass;
    lowPass.setForAnalysisRate (setup.analysisRate);
    boost::circular_buffer<float> window (512, 512, 0.0f);

    Comparison result;
    kelvo::Yin lazy {}, full {};
    const auto onChunk = [&] (float* samples, int length)
    {
        lowPass.process (samples, samples, length);
        for (int i = 0; i < length; ++i)
            window.push_back (samples[i]);

        kelvo::Yin_init (&lazy, 512, 0.05f);
        kelvo::Yin_init (&full, 512, 0.05f);
        lazy.sampleRate = full.sampleRate = setup.analysisRate;
        const float pitch = kelvo::Yin_getPitch (&lazy, &window);

        kelvo::Yin_difference (&full, &window);
        kelvo::Yin_cumulativeMeanNormalizedDifference (&full);
        const auto tau = kelvo::Yin_absoluteThreshold (&full);
        const float expected =
            tau == -1 ? -1.0f : (float) setup.analysisRate / kelvo::Yin_parabolicInterpolation (&full, tau);

        ++result.windows;
        result.pitched += expected != -1.0f ? 1 : 0;
        const bool same = std::memcmp (&pitch, &expected, sizeof (float)) == 0
                          && kelvo::Yin_getProbability (&lazy) == kelvo::Yin_getProbability (&full);
        result.mismatches += same ? 0 : 1;
    };
    const float* right = audio.getNumChannels() > 1 ? audio.getReadPointer (1) : nullptr;
    decimator.process (audio.getReadPointer (0), right, audio.getNumSamples(), onChunk);
    kelvo::Yin_free (&lazy);
    kelvo::Yin_free (&full);
    return result;
}

TEST (YinOnRecordings, EstimateEqualsTheFourStepsToTheBit)
{
    for (const auto& file : recordings())
    {
        const auto result = compareOn (file);
        ASSERT_GT (result.windows, 100) << file.getFileName();
        EXPECT_GT (result.pitched, 0) << file.getFileName();
        EXPECT_LT (result.pitched, result.windows) << file.getFileName();
        EXPECT_EQ (result.mismatches, 0) << file.getFileName() << ": " << result.mismatches << " of " << result.windows
                                         << " windows";
    }
}
}
