// The LV2 bundle through JUCE's LV2 hosting: the same plug-in as the VST3 in
// what a host sees, in state, and in the MIDI it sends.
#include "HostTestHelpers.h"
#include "hosting/MidiRender.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
juce::File lv2Bundle() { return juce::File (KELVO_LV2_BUNDLE_PATH); }

// Parameter name -> (default, current), normalised as the host holds them
// (the two formats print values differently, so the numbers are compared).
std::map<juce::String, std::pair<float, float>> parametersOf (juce::AudioPluginInstance& plugin)
{
    std::map<juce::String, std::pair<float, float>> result;
    for (auto* p : plugin.getParameters())
        result[p->getName (64)] = { p->getDefaultValue(), p->getValue() };
    return result;
}

TEST (HostLv2, SameIdentityBusesAndParametersAsTheVst3)
{
    const auto lv2 = loadHostedPlugin (lv2Bundle());
    const auto vst3 = loadBuiltPlugin();
    ASSERT_TRUE (lv2 != nullptr && vst3 != nullptr);

    EXPECT_EQ (lv2->getPluginDescription().pluginFormatName, "LV2");
    EXPECT_EQ (lv2->getName(), "Kelvo MIDI");
    EXPECT_EQ (lv2->getPluginDescription().manufacturerName, "Kelvo Audio");
    EXPECT_FALSE (lv2->acceptsMidi());
    EXPECT_TRUE (lv2->producesMidi());
    EXPECT_EQ (lv2->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (lv2->getMainBusNumOutputChannels(), 2);
    EXPECT_TRUE (lv2->hasEditor());

    // Names, defaults and values as text; the device choice's range is fixed
    // in the LV2's Turtle at build time, so it is left to its own test.
    auto lv2Parameters = parametersOf (*lv2);
    auto vst3Parameters = parametersOf (*vst3);
    lv2Parameters.erase ("External MIDI Device");
    vst3Parameters.erase ("External MIDI Device");
    ASSERT_EQ (lv2Parameters.size(), 12u);   // eleven of ours and the host's bypass
    for (const auto& [name, values] : vst3Parameters)
    {
        ASSERT_EQ (lv2Parameters.count (name), 1u) << name;
        EXPECT_NEAR (lv2Parameters[name].first, values.first, 1.0e-6f) << name << " default";
        EXPECT_NEAR (lv2Parameters[name].second, values.second, 1.0e-6f) << name << " value";
    }
}

// State saved by one LV2 instance restores the same values in another.
TEST (HostLv2, StateRoundTrip)
{
    expectStateRoundTrip (lv2Bundle(),
                          { { "octave", 2, -4, 4 },
                            { "port_combobox", 17, 0, 127 },
                            { "modulation_threshold", 0.25f, 0, 1 },
                            { "master", 0, 0, 1 } },
                          { "midiChannel" });
}

// The example phrase through both bundles: the same messages in the same
// blocks.
TEST (HostLv2, SendsTheSameMidiAsTheVst3BlockForBlock)
{
    auto renderWith = [] (const juce::File& bundle)
    {
        kelvo::render::Options options;
        options.input = juce::File (KELVO_RESOURCES_DIR).getChildFile ("example.wav");
        options.plugin = bundle;
        return kelvo::render::render (options).midi;
    };
    const auto lv2 = renderWith (lv2Bundle());
    const auto vst3 = renderWith (kelvo::testing::builtBundle());

    ASSERT_GT (vst3.getNumEvents(), 100);
    ASSERT_EQ (lv2.getNumEvents(), vst3.getNumEvents());
    for (int i = 0; i < vst3.getNumEvents(); ++i)
    {
        const auto& want = vst3.getEventPointer (i)->message;
        const auto& have = lv2.getEventPointer (i)->message;
        ASSERT_EQ (have.getTimeStamp(), want.getTimeStamp()) << "event " << i;
        ASSERT_EQ (have.getDescription(), want.getDescription()) << "event " << i;
    }
}
}
