// libFuzzer target: any bytes as a saved state, restored and saved again.
// Nothing may crash, hang, leak or leave a parameter outside its range.
//   built and run by scripts/fuzz-state.sh (clang)
#include "plugin/PluginProcessor.h"

#include <cstdlib>

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto* runtime = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new KelvoMidiAudioProcessor();
    juce::ignoreUnused (runtime);

    processor->setStateInformation (data, (int) std::min<size_t> (size, 1 << 20));

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    for (auto* parameter : processor->getParameters().processor.getParameters())
    {
        const float value = parameter->getValue();
        if (! (value >= 0.0f && value <= 1.0f))
            std::abort();
    }
    return 0;
}
