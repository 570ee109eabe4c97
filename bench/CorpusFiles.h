#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The recordings the benchmarks run over: every WAV of the accuracy corpus
// (KELVO_EVAL_CLIPS_DIR) when it lies beside the project, else the bundled
// example phrase (KELVO_EXAMPLE_WAV), in name order.
inline std::vector<juce::File> corpusRecordingFiles()
{
    const juce::File corpus (KELVO_EVAL_CLIPS_DIR);
    auto files = corpus.findChildFiles (juce::File::findFiles, false, "*.wav");
    files.sort();
    if (files.isEmpty())
        files.add (juce::File (KELVO_EXAMPLE_WAV));
    return { files.begin(), files.end() };
}
