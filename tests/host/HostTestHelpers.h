#pragma once

#include "BuiltBundle.h"
#include "hosting/PluginHost.h"

#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

// A command-line tool's exit code and everything it printed.
struct ToolRun
{
    int exitCode;
    juce::String output;
};

inline ToolRun runProgram (const juce::String& program, const juce::StringArray& args)
{
    juce::StringArray command { program };
    command.addArray (args);
    juce::ChildProcess process;
    EXPECT_TRUE (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}

// A hosted instance of a bundle, loaded as a DAW loads it.
inline std::unique_ptr<juce::AudioPluginInstance> loadHostedPlugin (const juce::File& bundle, double rate = 44100.0,
                                                                    int block = 512, int channels = 2)
{
    juce::String error;
    auto plugin = kelvo::hosting::loadPlugin (bundle, rate, block, channels, error);
    EXPECT_NE (plugin, nullptr) << bundle.getFullPathName() << ": " << error;
    return plugin;
}

// The same, for the VST3 bundle this build made.
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (double rate = 44100.0, int block = 512,
                                                                   int channels = 2)
{
    return loadHostedPlugin (kelvo::testing::builtBundle(), rate, block, channels);
}

// One block of silence: parameter changes made since reach the plug-in (a
// VST3 or LV2 plug-in hears of them in its process call), and the host
// hears of the plug-in's values.
inline void processSilence (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);
}

inline void setHostedPlain (juce::AudioPluginInstance& plugin, const char* id, float plainValue, float min, float max)
{
    auto* parameter = kelvo::hosting::findParameter (plugin, id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost ((plainValue - min) / (max - min));
}

struct PlainSetting
{
    const char* id;
    float value, min, max;
};

// A project saved and reopened: the settings made on one instance of a
// bundle, its state saved and restored into a second instance, come back
// there (as do the parameters in `alsoKept`, left at their defaults).
inline void expectStateRoundTrip (const juce::File& bundle, const std::vector<PlainSetting>& settings,
                                  const std::vector<const char*>& alsoKept)
{
    const auto original = loadHostedPlugin (bundle);
    ASSERT_NE (original, nullptr);
    for (const auto& setting : settings)
        setHostedPlain (*original, setting.id, setting.value, setting.min, setting.max);
    processSilence (*original);

    juce::MemoryBlock state;
    original->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    const auto reopened = loadHostedPlugin (bundle);
    ASSERT_NE (reopened, nullptr);
    reopened->setStateInformation (state.getData(), (int) state.getSize());
    processSilence (*reopened);

    const auto valueOf = [] (juce::AudioPluginInstance& plugin, const char* id)
    {
        auto* parameter = kelvo::hosting::findParameter (plugin, id);
        EXPECT_NE (parameter, nullptr) << id;
        return parameter != nullptr ? parameter->getValue() : -1.0f;
    };
    for (const auto& setting : settings)
        EXPECT_NEAR (valueOf (*reopened, setting.id), (setting.value - setting.min) / (setting.max - setting.min),
                     1e-6f)
            << setting.id;
    for (const auto* id : alsoKept)
        EXPECT_NEAR (valueOf (*reopened, id), valueOf (*original, id), 1e-6f) << id;
}

// The VST3 component behind a hosted instance, for what JUCE's hosting does not show.
inline Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    struct Finder final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;
    plugin.getExtensions (finder);
    return finder.component;
}
