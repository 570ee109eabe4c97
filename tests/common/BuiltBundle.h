#pragma once

#include <juce_core/juce_core.h>

// The VST3 bundle this build made (tests and benchmarks load it by path).
namespace kelvo::testing
{
inline juce::File builtBundle() { return juce::File (KELVO_BUNDLE_PATH); }
}
