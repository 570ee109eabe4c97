// The accuracy corpus (../shared/eval, beside the project) rendered through
// the built module must give the MIDI checked in under
// tests/fixtures/eval-midi: the same messages at the same ticks, except that
// a pitch-wheel value may differ by one step (an FFT of another make rounds
// differently). Skipped where the corpus is not beside the project.
#include "HostTestHelpers.h"
#include "hosting/MidiRender.h"

namespace
{
// Set at build time; where the directory is missing, each case skips.
juce::File corpusClips() { return juce::File (KELVO_EVAL_CLIPS_DIR); }
juce::File referenceMidi() { return juce::File (KELVO_TEST_FIXTURES).getChildFile ("eval-midi"); }

// Cases come from the checked-in reference files, not from the corpus, so they exist and skip one
// by one where the corpus is missing; sorting keeps their order stable, since a directory listing
// has no set order.
std::vector<std::string> clipNames()
{
    std::vector<std::string> names;
    for (const auto& file : referenceMidi().findChildFiles (juce::File::findFiles, false, "*.mid"))
        names.push_back (file.getFileNameWithoutExtension().toStdString());
    std::sort (names.begin(), names.end());
    return names;
}

// Merges every track into one time-sorted sequence, so files that split events across tracks
// differently still compare event by event; the 0.0 leaves times unshifted.
juce::MidiMessageSequence readTrack (const juce::File& file)
{
    juce::MidiFile midi;
    juce::FileInputStream stream (file);
    // A file that fails to open or parse yields an empty sequence, so the count comparison then
    // fails.
    EXPECT_TRUE (stream.openedOk() && midi.readFrom (stream)) << file.getFullPathName();
    juce::MidiMessageSequence all;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        all.addSequence (*midi.getTrack (t), 0.0);
    all.sort();
    return all;
}

class CorpusTest : public ::testing::TestWithParam<std::string>
{};

TEST_P (CorpusTest, MidiMatchesTheReference)
{
    const auto clip = corpusClips().getChildFile (GetParam() + ".wav");
    if (! clip.existsAsFile())
        GTEST_SKIP() << "no accuracy corpus at " << corpusClips().getFullPathName();

    // The temporary file is deleted when this goes out of scope.
    const juce::TemporaryFile output (".mid");
    kelvo::render::Options options;
    options.input = clip;
    options.output = output.getFile();
    options.plugin = kelvo::testing::builtBundle();
    const auto result = kelvo::render::render (options);
    kelvo::render::writeMidiFile (result.midi, result.sampleRate, 24, output.getFile());

    const auto expected = readTrack (referenceMidi().getChildFile (GetParam() + ".mid"));
    const auto got = readTrack (output.getFile());
    // Equal counts first, so the index loop cannot run past either sequence.
    ASSERT_EQ (got.getNumEvents(), expected.getNumEvents());
    int wheelsOffByOne = 0;
    for (int i = 0; i < got.getNumEvents(); ++i)
    {
        const auto& want = expected.getEventPointer (i)->message;
        const auto& have = got.getEventPointer (i)->message;
        ASSERT_EQ (have.getTimeStamp(), want.getTimeStamp()) << "event " << i;
        // Only a pitch wheel on the same channel gets a tolerance: 8192 against 8193 passes,
        // against 8194 fails.
        if (want.isPitchWheel() && have.isPitchWheel() && have.getChannel() == want.getChannel())
        {
            ASSERT_LE (std::abs (have.getPitchWheelValue() - want.getPitchWheelValue()), 1) << "event " << i;
            wheelsOffByOne += have.getPitchWheelValue() != want.getPitchWheelValue() ? 1 : 0;
            continue;
        }
        ASSERT_EQ (juce::MemoryBlock (have.getRawData(), (size_t) have.getRawDataSize()),
                   juce::MemoryBlock (want.getRawData(), (size_t) want.getRawDataSize()))
            << "event " << i << ": " << have.getDescription() << " instead of " << want.getDescription();
    }
    // Written into the test's report, so off-by-one rounding shows even when the test passes.
    RecordProperty ("pitch_wheels_off_by_one", wheelsOffByOne);
}

// Test names are the clip names, which gtest accepts only if they consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P (Clips, CorpusTest, ::testing::ValuesIn (clipNames()),
                          [] (const auto& row) { return row.param; });
}
