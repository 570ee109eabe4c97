// kelvo-midi-info: what a host sees of a bundle, and a clear outcome for
// arguments it cannot use.
#include "HostTestHelpers.h"

namespace
{
juce::String infoTool() { return KELVO_INFO_TOOL; }

// (JUCE's LV2 hosting reads no version from a bundle, so only the VST3's is checked.)
TEST (InfoTool, DescribesTheBuiltVst3AndLv2WithoutAlsaNoise)
{
    const auto vst3 = runProgram (infoTool(), { kelvo::testing::builtBundle().getFullPathName() });
    EXPECT_TRUE (vst3.output.contains ("Version:   " KELVO_VERSION "\n")) << vst3.output;

    std::vector<ToolRun> runs { vst3 };
#ifdef KELVO_LV2_BUNDLE_PATH
    runs.push_back (runProgram (infoTool(), { KELVO_LV2_BUNDLE_PATH }));
#endif
    for (const auto& run : runs)
    {
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("Name:      Kelvo MIDI\n")) << run.output;
        EXPECT_TRUE (run.output.contains ("MIDI:      no MIDI in, sends MIDI out\n")) << run.output;
        EXPECT_FALSE (run.output.contains ("ALSA lib")) << run.output;
    }
}

#ifdef KELVO_LV2_BUNDLE_PATH
// A bundle named by path is the one loaded, whatever copy of the same
// plug-in (the same URI) a user has installed: here a renamed copy in ~/.lv2.
TEST (InfoTool, LoadsTheNamedLv2BundleNotAnInstalledCopy)
{
    const juce::TemporaryFile home ("kelvo-home");
    const auto copy = home.getFile().getChildFile (".lv2").getChildFile ("Kelvo MIDI.lv2");
    ASSERT_TRUE (copy.createDirectory());
    ASSERT_TRUE (juce::File (KELVO_LV2_BUNDLE_PATH).copyDirectoryTo (copy));
    const auto description = copy.getChildFile ("dsp.ttl");
    ASSERT_TRUE (
        description.replaceWithText (description.loadFileAsString().replace ("\"Kelvo MIDI\"", "\"Installed Copy\"")));

    for (const auto& [bundle, name] : { std::pair { juce::String (KELVO_LV2_BUNDLE_PATH), "Kelvo MIDI" },
                                        std::pair { copy.getFullPathName(), "Installed Copy" } })
    {
        const auto run =
            runProgram ("/usr/bin/env", { "HOME=" + home.getFile().getFullPathName(), infoTool(), bundle });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains (juce::String ("Name:      ") + name + "\n")) << run.output;
        EXPECT_FALSE (run.output.contains ("Duplicate")) << run.output;
    }
    home.getFile().deleteRecursively();
}
#endif

struct BadArguments
{
    const char* name;
    juce::StringArray args;
    int exitCode;
    const char* says;
};

TEST (InfoTool, HelpAndArgumentsItCannotUse)
{
    const BadArguments cases[] = {
        { "help", { "--help" }, 0, "usage: kelvo-midi-info [BUNDLE]" },
        { "unknown option", { "--bundle" }, 2, "kelvo-midi-info: unknown option --bundle" },
        { "two bundles", { "a.vst3", "b.vst3" }, 2, "kelvo-midi-info: one bundle at most" },
        { "no bundle there",
          { "/nonexistent/Kelvo MIDI.vst3" },
          1,
          "kelvo-midi-info: no Kelvo MIDI plug-in found at /nonexistent/Kelvo MIDI.vst3" },
    };
    for (const auto& c : cases)
    {
        const auto run = runProgram (infoTool(), c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << c.name << ": " << run.output;
    }
}
}
