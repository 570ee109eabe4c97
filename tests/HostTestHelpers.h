/*
 * Helpers for tests that drive the built plugin as a host would: load the bundle, then set
 * parameters by plain value.
 */
#pragma once

#include "PluginHost.h"

#include <gtest/gtest.h>

// A hosted instance of the built bundle, loaded as a DAW loads it.
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (double rate = 44100.0, int block = 512, int channels = 2)
{
    juce::String error;
    auto plugin = kelvo::hosting::loadPlugin (kelvo::hosting::builtBundle(), rate, block, channels, error);
    // EXPECT rather than ASSERT, so a failed load records the error and still returns null to the
    // caller.
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

inline void setHostedPlain (juce::AudioPluginInstance& plugin, const char* id, float plainValue, float min, float max)
{
    auto* parameter = kelvo::hosting::findParameter (plugin, id);
    ASSERT_NE (parameter, nullptr) << id;
    // Maps plain to normalised linearly: plain 5 in [0, 10] sends 0.5.
    parameter->setValueNotifyingHost ((plainValue - min) / (max - min));
}
